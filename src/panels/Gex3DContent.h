#pragma once

// What the 3D GEX view draws, worked out from the pane's surface without any
// GPU: one box per non-zero strike and expiration, the spot rod, the labels
// and the floor, in the content's own frame (x across the strikes from -100
// to +100, y up from the floor, z from +60 at the first expiration to -60).
// The scene view turns it into meshes and picks against it.

#include "state/AppModel.h"

#include <QString>
#include <QVector3D>

#include <optional>
#include <vector>

namespace velmora {

// Straight (not premultiplied) sRGB with alpha, components 0 to 1.
struct Gex3DRgba {
    float r = 0, g = 0, b = 0, a = 1;
    friend bool operator==(const Gex3DRgba&, const Gex3DRgba&) = default;
};

struct Gex3DContent {
    using Rgba = Gex3DRgba;

    struct Box {
        QVector3D centre;
        QVector3D size;  // x across strikes, y height, z across expirations
        float chamfer = 0;
        bool positive = true;
        Rgba colour;
        int expiration = 0;
        int strike = 0;
        double value = 0;
        QString tooltip;
    };

    // A box drawn without lights (the rod and the floor).
    struct Slab {
        QVector3D centre;
        QVector3D size;
        Rgba colour;
    };

    struct Label {
        enum class Kind { spot, strike, expiration };
        Kind kind = Kind::strike;
        QString text;
        QVector3D position;  // baseline centre; the text turns to face the camera
        float size = 0;
        Rgba colour;
    };

    static constexpr float kWidth = 200;  // across the strikes
    static constexpr float kDepth = 120;  // across the expirations
    static constexpr float kMaxHeight = 90;
    static constexpr float kMinHeight = 0.4f;
    static constexpr float kLabelSize = 3.4f;
    static constexpr Rgba kPositive{0.149f, 0.651f, 0.604f, 1};
    static constexpr Rgba kNegative{0.937f, 0.325f, 0.314f, 1};
    static constexpr Rgba kRod{1.0f, 0.843f, 0.0f, 0.55f};
    static constexpr Rgba kFloor{0.09f, 0.1f, 0.12f, 1};

    std::vector<Box> boxes;  // row by row, each row in strike order
    std::optional<Slab> rod;
    // The spot's, then every second strike's, then the expirations' (fewer
    // of either where they would run into each other).
    std::vector<Label> labels;
    std::optional<Slab> floor;
    std::optional<int> spotIndex;
    double maxAbs = 0;

    bool empty() const { return !floor; }

    // Nothing without strikes or expiration labels. Rows beyond the labels
    // and values beyond the strikes have no place and are left out, as are
    // values that are not finite.
    static Gex3DContent build(const AppModel::Gex3DData& data);
    static Gex3DContent build(const std::optional<AppModel::Gex3DData>& data);

    // A whole strike without decimals, otherwise the shortest text that
    // reads back as the same number.
    static QString strikeText(double strike);
    static QString tooltip(double strike, const QString& expLabel, double value);
    // The strike nearest the spot, the lower one on a tie; none for a spot
    // that is not a number or an empty list.
    static std::optional<int> nearestStrike(const std::vector<double>& strikes, double spot);
};

}  // namespace velmora
