// The 3D view's content from a surface: boxes, rod, labels and floor, in the
// content's own frame, without any GPU.

#include "panels/Gex3DContent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

// Builds small surfaces by hand and checks the boxes, labels, rod and floor that
// Gex3DContent::build derives from them. The helper below packs spot, strikes, expiration labels
// and net values into the model's data struct, and the tests read the plain fields of what build
// returns. The expected numbers share one layout: strikes divide 200 units along x, expirations
// divide 120 along z, both centred on 0, and the largest absolute value gets a height of 90. Boxes
// come out expiration by expiration, with strikes in order inside each.
AppModel::Gex3DData surface(double spot, std::vector<double> strikes, QStringList labels,
                            std::vector<std::vector<double>> net) {
    AppModel::Gex3DData d;
    d.spot = spot;
    d.strikes = std::move(strikes);
    d.expLabels = std::move(labels);
    // Indexed by expiration, then strike. The sizes are not checked here, so tests can pass rows
    // that are too long, too many or missing.
    d.net = std::move(net);
    return d;
}

const QString kDec18 = QStringLiteral("Dec 18");

// Three strikes over 200 units give cells 66.67 wide, with centres at -66.67, 0 and 66.67. A box
// takes 0.62 of its cell in x, about 41.33, and 0.55 of the single 120-deep row in z, which is 66.
TEST(Gex3DContent, OneExpirationThreeStrikes) {
    const Gex3DContent c =
        Gex3DContent::build(surface(21001, {21000, 21002.5, 21005}, {kDec18}, {{4e6, -2e6, 8e6}}));
    ASSERT_EQ(c.boxes.size(), 3u);
    const float xs[3] = {-200.0f / 3, 0, 200.0f / 3};
    for (int i = 0; i < 3; ++i) {
        const Gex3DContent::Box& b = c.boxes[std::size_t(i)];
        EXPECT_NEAR(b.size.x(), 200.0 / 3 * 0.62, 1e-4) << i;
        EXPECT_NEAR(b.size.z(), 66, 1e-4) << i;
        EXPECT_NEAR(b.centre.x(), xs[i], 1e-3) << i;
        EXPECT_NEAR(b.centre.z(), 0, 1e-6) << i;
        // A centre at half the height means the box stands on y = 0.
        EXPECT_NEAR(b.centre.y(), b.size.y() / 2, 1e-6) << i;
        // The chamfer follows the smaller cell side: 66.67 in x against 120 in z, so about 3.33.
        EXPECT_NEAR(b.chamfer, 0.05 * 200.0 / 3, 1e-4) << i;
        EXPECT_EQ(b.strike, i);
        EXPECT_EQ(b.expiration, 0);
    }
    EXPECT_NEAR(c.boxes[2].size.y(), 90, 1e-4);  // the largest
    // Heights are proportional to the largest value: 4e6 / 8e6 * 90 = 45.
    EXPECT_NEAR(c.boxes[0].size.y(), 45, 1e-4);
    EXPECT_EQ(c.boxes[1].colour, Gex3DContent::kNegative);
    EXPECT_EQ(c.boxes[0].colour, Gex3DContent::kPositive);

    // These point into c.labels, so they hold only as long as c lives and its labels are not
    // changed.
    std::vector<const Gex3DContent::Label*> strikes, exps, spots;
    for (const auto& l : c.labels) {
        if (l.kind == Gex3DContent::Label::Kind::strike) strikes.push_back(&l);
        if (l.kind == Gex3DContent::Label::Kind::expiration) exps.push_back(&l);
        if (l.kind == Gex3DContent::Label::Kind::spot) spots.push_back(&l);
    }
    // Under the first and the third strike only.
    ASSERT_EQ(strikes.size(), 2u);
    EXPECT_EQ(strikes[0]->text, QStringLiteral("21000"));
    EXPECT_NEAR(strikes[0]->position.x(), xs[0], 1e-3);
    EXPECT_EQ(strikes[1]->text, QStringLiteral("21005"));
    EXPECT_NEAR(strikes[1]->position.x(), xs[2], 1e-3);
    for (const auto* l : strikes) {
        EXPECT_FLOAT_EQ(l->position.y(), 0.5f);
        EXPECT_FLOAT_EQ(l->position.z(), 64);
        EXPECT_FLOAT_EQ(l->size, 3.4f);
        EXPECT_FLOAT_EQ(l->colour.r, 0.5f);
    }
    ASSERT_EQ(exps.size(), 1u);
    EXPECT_EQ(exps[0]->text, kDec18);
    // The surface ends at x = 100, so the label starts from an anchor 6 beyond its right edge,
    // level with the middle of its row.
    EXPECT_EQ(exps[0]->position, QVector3D(106, 0.5f, 0));
    EXPECT_FLOAT_EQ(exps[0]->colour.r, 0.55f);
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_EQ(spots[0]->text, QStringLiteral("21001.00"));
    EXPECT_EQ(spots[0]->position, QVector3D(xs[0], 3, 80));

    // The spot 21001 is nearest 21000; the rod crosses every expiration.
    ASSERT_TRUE(c.rod);
    EXPECT_EQ(c.spotIndex, 0);
    EXPECT_NEAR(c.rod->centre.x(), xs[0], 1e-3);
    // Half the rod's thickness of 1.2, so it rests on y = 0 like the boxes.
    EXPECT_EQ(c.rod->centre.y(), 0.6f);
    EXPECT_EQ(c.rod->size, QVector3D(1.2f, 1.2f, 120));
    EXPECT_EQ(c.rod->colour, (Gex3DContent::Rgba{1.0f, 0.843f, 0.0f, 0.55f}));
    ASSERT_TRUE(c.floor);
    // The floor's top is at -0.2 + 0.15 = -0.05, just below the boxes' bases. Its 204 by 124
    // leaves a margin of 2 on each side of the surface.
    EXPECT_EQ(c.floor->centre, QVector3D(0, -0.2f, 0));
    EXPECT_EQ(c.floor->size, QVector3D(204, 0.3f, 124));
    EXPECT_EQ(c.floor->colour, (Gex3DContent::Rgba{0.09f, 0.1f, 0.12f, 1}));
}

TEST(Gex3DContent, HeightsFollowTheLargestValueWithAFloorAndZeroDrawsNothing) {
    struct Case {
        double value;
        std::optional<float> height;  // none: no box
        bool positive;
    };
    // Strike 100 carries this value and sets the scale for strike 101. There, big / 1000 would be
    // only 0.09 high and is raised to 0.4, while -big / 2 gives 45 because height uses the
    // magnitude.
    const double big = 5e8;
    for (const Case& k :
         {Case{big, 90, true}, Case{big / 1000, 0.4f, true}, Case{-big / 1000, 0.4f, false},
          Case{-big / 2, 45, false}, Case{0, std::nullopt, false},
          Case{std::numeric_limits<double>::quiet_NaN(), std::nullopt, false},
          Case{std::numeric_limits<double>::infinity(), std::nullopt, false}}) {
        const Gex3DContent c =
            Gex3DContent::build(surface(100, {100, 101}, {kDec18}, {{big, k.value}}));
        const Gex3DContent::Box* box = nullptr;
        for (const auto& b : c.boxes)
            if (b.strike == 1) box = &b;
        // The one box left is strike 100's: a zero, NaN or infinite neighbour removes only itself.
        if (!k.height) {
            EXPECT_EQ(box, nullptr) << k.value;
            EXPECT_EQ(c.boxes.size(), 1u) << k.value;
            continue;
        }
        ASSERT_NE(box, nullptr) << k.value;
        EXPECT_NEAR(box->size.y(), *k.height, 1e-4) << k.value;
        EXPECT_EQ(box->positive, k.positive) << k.value;
        EXPECT_EQ(box->colour, k.positive ? Gex3DContent::kPositive : Gex3DContent::kNegative);
    }
}

TEST(Gex3DContent, SpotPicksTheNearestStrikeAndTheLowerOnATie) {
    struct Case {
        double spot;
        int index;
    };
    // 101 lies midway between 100 and 102 and goes to index 0, as 103 goes to index 1; 103.01 is
    // already nearer 104. Spots outside the strikes, 50 and 500, take the first and last.
    const std::vector<double> strikes{100, 102, 104};
    for (const Case& k :
         {Case{101, 0}, Case{103, 1}, Case{103.01, 2}, Case{50, 0}, Case{500, 2}, Case{102, 1}}) {
        EXPECT_EQ(Gex3DContent::nearestStrike(strikes, k.spot), k.index) << k.spot;
        const Gex3DContent c = Gex3DContent::build(surface(k.spot, strikes, {kDec18}, {{1, 1, 1}}));
        ASSERT_TRUE(c.rod);
        // The middle of the chosen strike's cell: index 0 gives -66.67, index 1 gives 0.
        EXPECT_NEAR(c.rod->centre.x(), -100 + 200.0 / 3 * (k.index + 0.5), 1e-3) << k.spot;
        // With a valid spot its label comes first in the list, and it has to stand at the same x
        // as the rod.
        EXPECT_NEAR(c.labels.front().position.x(), c.rod->centre.x(), 1e-6);
    }
    // A spot that is not a number puts neither rod nor spot label anywhere.
    const Gex3DContent c = Gex3DContent::build(
        surface(std::numeric_limits<double>::quiet_NaN(), strikes, {kDec18}, {{1, 1, 1}}));
    EXPECT_FALSE(c.rod);
    EXPECT_EQ(c.boxes.size(), 3u);
    EXPECT_NE(c.labels.front().kind, Gex3DContent::Label::Kind::spot);
}

TEST(Gex3DContent, TooltipsAndStrikeTexts) {
    // Values are shown in millions with a sign and one decimal, rounded: -60'000 is -0.06M and
    // reads -0.1M.
    const Gex3DContent c =
        Gex3DContent::build(surface(21001, {21000, 21002.5}, {kDec18}, {{12'345'678, -60'000}}));
    ASSERT_EQ(c.boxes.size(), 2u);
    EXPECT_EQ(c.boxes[0].tooltip,
              QStringLiteral("Strike 21000  \u00b7  Dec 18  \u00b7  GEX +12.3M"));
    EXPECT_EQ(c.boxes[1].tooltip,
              QStringLiteral("Strike 21002.5  \u00b7  Dec 18  \u00b7  GEX -0.1M"));

    struct Case {
        double strike;
        const char* text;
    };
    // The text is the shortest that still identifies the double: no trailing zeros on 21000, yet
    // sixteen digits for a third.
    for (const Case& k :
         {Case{21000, "21000"}, Case{21002.5, "21002.5"}, Case{0.1, "0.1"}, Case{-5, "-5"},
          Case{452.75, "452.75"}, Case{1.0 / 3, "0.3333333333333333"}}) {
        EXPECT_EQ(Gex3DContent::strikeText(k.strike), QString::fromLatin1(k.text)) << k.text;
    }
    // Asked for directly, since build makes no box for a zero value. Zero takes the plus sign.
    EXPECT_EQ(Gex3DContent::tooltip(5, QStringLiteral("X"), 0),
              QStringLiteral("Strike 5  \u00b7  X  \u00b7  GEX +0.0M"));
}

TEST(Gex3DContent, AbsentOrEmptySurfacesDrawNothing) {
    // Without strikes or without expirations there are no cells to lay out, so even the floor is
    // absent.
    EXPECT_TRUE(Gex3DContent::build(std::optional<AppModel::Gex3DData>{}).empty());
    EXPECT_TRUE(Gex3DContent::build(surface(100, {}, {kDec18}, {{}})).empty());
    EXPECT_TRUE(Gex3DContent::build(surface(100, {100, 101}, {}, {})).empty());
    // Strikes and labels but no values: the floor, rod and labels, no boxes.
    const Gex3DContent bare = Gex3DContent::build(surface(100, {100, 101}, {kDec18}, {}));
    EXPECT_FALSE(bare.empty());
    EXPECT_TRUE(bare.boxes.empty());
    EXPECT_TRUE(bare.rod);
}

TEST(Gex3DContent, RowsAndValuesBeyondTheLabelsAndStrikesAreLeftOut) {
    // The 1000 has no strike and the second row has no label. The largest value that counts is
    // therefore 2, which gives heights of 45 and 90; with 1000 as the scale both would sink to the
    // 0.4 minimum.
    const Gex3DContent c =
        Gex3DContent::build(surface(100, {100, 101}, {kDec18}, {{1, 2, 1000}, {3, 4}}));
    ASSERT_EQ(c.boxes.size(), 2u);
    // Out-of-place values do not set the scale either.
    EXPECT_NEAR(c.boxes[1].size.y(), 90, 1e-4);
    EXPECT_NEAR(c.boxes[0].size.y(), 45, 1e-4);
    // Fewer rows than labels: the rows given are placed by their labels.
    const Gex3DContent two =
        Gex3DContent::build(surface(100, {100, 101}, {kDec18, QStringLiteral("Dec 19")}, {{1, 2}}));
    ASSERT_EQ(two.boxes.size(), 2u);
    // Two labels make rows 60 deep, centred at 30 and -30. The depth comes from the labels, not
    // from the single row given.
    EXPECT_NEAR(two.boxes[0].centre.z(), 30, 1e-5);
}

TEST(Gex3DContent, ExpirationsRunFromNearTheCameraBackwards) {
    // Three rows are 40 deep each, so the first sits at 60 - 20 = 40. One non-zero value per row
    // makes the order of the boxes the order of the expirations.
    const Gex3DContent c = Gex3DContent::build(
        surface(100, {100, 101}, {kDec18, QStringLiteral("Dec 19"), QStringLiteral("Dec 20")},
                {{1, 0}, {0, 1}, {1, 0}}));
    ASSERT_EQ(c.boxes.size(), 3u);
    EXPECT_NEAR(c.boxes[0].centre.z(), 40, 1e-5);
    EXPECT_NEAR(c.boxes[1].centre.z(), 0, 1e-5);
    EXPECT_NEAR(c.boxes[2].centre.z(), -40, 1e-5);
    EXPECT_NEAR(c.boxes[0].size.z(), 40 * 0.55, 1e-5);
    EXPECT_NEAR(c.boxes[0].chamfer, 0.05 * 40, 1e-5);  // the smaller of dx and dz
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
