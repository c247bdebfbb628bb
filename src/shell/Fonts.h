#pragma once

// The typeface. Saira Regular and SemiBold travel inside the program as
// base64 text and are registered for this process from memory at start;
// every view takes its fonts from Font::saira.

#include <QByteArrayView>
#include <QFont>
#include <QString>

#include <functional>
#include <span>

namespace velmora {

class VlmFonts {
public:
    struct Entry {
        QString name;  // the file's PostScript name, used in the console lines
        QByteArrayView base64;
    };
    using Print = std::function<void(const QString& line)>;

    VlmFonts() = delete;

    // The two embedded faces, regular first.
    static std::span<const Entry> embedded();

    // Registers the embedded faces once per process and prints the "[fonts] "
    // lines; every later call returns at once.
    static void registerFonts();
    static bool registered();

    // One registration pass over these entries, lines through `print`.
    // A face that does not decode or register is reported and skipped.
    static void registerEntries(std::span<const Entry> entries, const Print& print);

    // Standard base64 with padding and nothing else, not even a line break;
    // an empty result means the text was not that.
    static QByteArray decodeStrict(QByteArrayView base64);
};

class Font {
public:
    enum class Weight { light, regular, semibold };

    Font() = delete;

    // Saira at `size` points (logical pixels): semibold takes the SemiBold
    // face, every other weight the regular one. Fonts are made once per
    // quarter point and face and then shared; the first size asked for a
    // key is the one kept. A size that is not a finite positive number gives
    // 13; sizes are capped at 1000. Any thread.
    static QFont saira(double size, Weight weight = Weight::regular);

    // Sizes in this program are points of the window's coordinate system,
    // i.e. logical pixels; Qt's point sizes scale with the screen's DPI, so
    // every conversion goes through here.
    static double qtPointSize(double points);

    // The cache key of a size: quarter points, halves away from zero.
    static long long sizeKey(double size);
    static double sanitizedSize(double size);

    static constexpr double kDefaultSize = 13.0;
    static constexpr double kMaxSize = 1000.0;
};

}  // namespace velmora
