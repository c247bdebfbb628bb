/*
 * Decodes embedded base64 fonts, registers them with Qt from memory and hands out cached QFont
 * objects. Font::saira drives it: it triggers registration first, then reduces the size to a
 * quarter-point key and builds a font only when the cache has none for that key. An atomic flag
 * limits registration to one pass per process, and a mutex guards the cache.
 */
#include "shell/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace velmora {

namespace {

#include "SairaRegular.inc"
#include "SairaSemiBold.inc"

const QString kFamily = QStringLiteral("Saira");

// The atomic exchange on this flag lets exactly one caller do the registration, whichever thread
// asks first.
std::atomic<bool> done{false};

void printLine(const QString& line) {
    std::fputs(qPrintable(line), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString yesNo(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
}

}  // namespace

std::span<const VlmFonts::Entry> VlmFonts::embedded() {
    static const Entry entries[] = {
        {QStringLiteral("Saira-Regular"), QByteArrayView(kSairaRegularB64)},
        {QStringLiteral("Saira-SemiBold"), QByteArrayView(kSairaSemiBoldB64)},
    };
    return entries;
}

// Only the last one or two '=' count as padding, so the loop rejects an '=' anywhere else: "TQ=="
// checks T and Q and yields one byte, while "====" fails at its first character.
QByteArray VlmFonts::decodeStrict(QByteArrayView text) {
    if (text.isEmpty() || text.size() % 4 != 0) return {};
    qsizetype padding = 0;
    if (text.endsWith("==")) padding = 2;
    else if (text.endsWith('=')) padding = 1;
    for (qsizetype i = 0; i < text.size() - padding; ++i)
        if (!isBase64Char(text[i])) return {};
    auto result = QByteArray::fromBase64Encoding(text.toByteArray(),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return {};
    return std::move(*result);
}

void VlmFonts::registerFonts() {
    // Set before the work, so that a failure below is not retried on every
    // font request.
    if (done.exchange(true)) return;
    registerEntries(embedded(), printLine);
}

// True from the moment registration begins, even if a face then fails to load.
bool VlmFonts::registered() { return done.load(); }

void VlmFonts::registerEntries(std::span<const Entry> entries, const Print& print) {
    for (const Entry& entry : entries) {
        const QByteArray bytes = decodeStrict(entry.base64);
        if (bytes.isEmpty()) {
            print(QStringLiteral("[fonts] ") + entry.name + QStringLiteral(" decode failed"));
            continue;
        }
        // From memory: nothing is written to a shared temporary folder where
        // another user could swap the file before it is read.
        const int id = QFontDatabase::addApplicationFontFromData(bytes);
        print(QStringLiteral("[fonts] register ") + entry.name + QStringLiteral(": ") +
              yesNo(id >= 0));
        // Qt gives -1 for data it can't load, so the id is tested before it is used to ask for
        // families.
        const bool available = id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty();
        print(QStringLiteral("[fonts] NSFont ") + entry.name + QStringLiteral(" available: ") +
              yesNo(available));
    }
    print(QStringLiteral("[fonts] family 'Saira': ") + yesNo(QFontDatabase::hasFamily(kFamily)) +
          QStringLiteral(" | family 'Saira SemiBold': ") +
          yesNo(QFontDatabase::hasFamily(QStringLiteral("Saira SemiBold"))));
}

double Font::sanitizedSize(double size) {
    // The finite test must come first: NaN passes `size <= 0` as false and std::min would return
    // it unchanged.
    if (!std::isfinite(size) || size <= 0) return kDefaultSize;
    return std::min(size, kMaxSize);
}

long long Font::sizeKey(double size) {
    // 13.1 gives 52.4 and so 52; 13.125 gives 52.5 and so 53. The size cap keeps the key at 4000
    // or below.
    return static_cast<long long>(std::llround(sanitizedSize(size) * 4.0));
}

double Font::qtPointSize(double points) {
    // Read once, at the first call, and kept for the process; 96 stands in when there is no GUI
    // application, screen or positive DPI. At 96, 13 points become 9.75.
    static const double dpi = [] {
        const QScreen* screen =
            qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
                ? QGuiApplication::primaryScreen()
                : nullptr;
        const double d = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
        return d > 0 ? d : 96.0;
    }();
    return points * 72.0 / dpi;
}

QFont Font::saira(double size, Weight weight) {
    VlmFonts::registerFonts();
    const double points = sanitizedSize(size);
    const bool semibold = weight == Weight::semibold;
    // The lowest bit holds the face, so 13 points gives 104 for regular and 105 for semibold.
    const long long key = sizeKey(points) * 2 + (semibold ? 1 : 0);

    static std::mutex lock;
    static QHash<long long, QFont> cache;
    // Held across lookup and insert, so two threads can't change the hash at once.
    std::lock_guard guard(lock);
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    QFont font(kFamily);
    font.setPointSizeF(qtPointSize(points));
    font.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
    font.setStyleStrategy(QFont::PreferAntialias);
    cache.insert(key, font);
    return font;
}

}  // namespace velmora
