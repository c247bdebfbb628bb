/*
 * Settles how GL frames reach the window and keeps that answer for the life of the process. The
 * first call of choice() runs decide(), which asks the environment variable, then the stored
 * setting, then the renderer name of a throwaway context, and stops at the first that answers; the
 * result is printed once. The test and read-back switches are instead read from the environment at
 * each call, and the test fault can make the probe itself fail.
 */
#include "chart/GlSurface.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QRegularExpression>
#include <QSettings>
#include <QSurfaceFormat>

#include <cstdio>
#include <optional>

namespace velmora::GlSurface {

namespace {
namespace VELMORA_UNITY_ID {

// Empty or unknown text gives no value instead of a default, which is what lets decide() move on
// to its next source. Case and outer blanks do not matter: " Composed" is accepted.
std::optional<Kind> parse(const QString& value) {
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("readback")) return Kind::Readback;
    if (v == QLatin1String("composed")) return Kind::Composed;
    return std::nullopt;
}

const char* name(Kind k) {
    return k == Kind::Composed ? "composed" : "readback";
}

// GL_RENDERER of a 3.3 core context made for the purpose, or none.
std::optional<QString> probeRenderer() {
    if (testFault() == Fault::Create) return std::nullopt;
    QSurfaceFormat f;
    f.setRenderableType(QSurfaceFormat::OpenGL);
    f.setVersion(3, 3);
    f.setProfile(QSurfaceFormat::CoreProfile);
    QOpenGLContext context;
    context.setFormat(f);
    if (!context.create()) return std::nullopt;
    QOffscreenSurface surface;
    // The surface takes the format the context really got, which may differ from the one
    // requested; the two must be compatible for makeCurrent() to succeed.
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    // Copied while the context is still current, as the driver owns the text. A null name becomes
    // an empty string, not an empty optional: a context was made, and isSoftwareRenderer() decides
    // what a nameless one means.
    QString renderer = text ? QString::fromUtf8(text) : QString();
    context.doneCurrent();
    return renderer;
}

Choice decide() {
    Choice c;
    const QString env = qEnvironmentVariable("VELMORA_CHART_SURFACE");
    if (const auto k = parse(env)) {
        c.kind = *k;
        c.why = QStringLiteral("VELMORA_CHART_SURFACE=%1").arg(env.trimmed());
        return c;
    }
    const QString setting = QSettings().value(QStringLiteral("chart/surface")).toString();
    if (const auto k = parse(setting)) {
        c.kind = *k;
        c.why = QStringLiteral("setting chart/surface=%1").arg(setting.trimmed());
        return c;
    }
    const std::optional<QString> renderer = probeRenderer();
    // The kind keeps its default here, Readback, which does not need the window to be composed
    // through OpenGL.
    if (!renderer) {
        c.why = QStringLiteral("no OpenGL 3.3 context could be made");
        return c;
    }
    c.renderer = *renderer;
    if (isSoftwareRenderer(*renderer)) {
        c.kind = Kind::Readback;
        c.why = QStringLiteral("software rasteriser \"%1\"").arg(*renderer);
    } else {
        c.kind = Kind::Composed;
        c.why = QStringLiteral("hardware driver \"%1\"").arg(*renderer);
    }
    return c;
}

}  // namespace VELMORA_UNITY_ID
}  // namespace

bool isSoftwareRenderer(const QString& renderer) {
    static const QRegularExpression software(
        QStringLiteral("llvmpipe|softpipe|swrast|software|lavapipe|swiftshader|"
                       "basic render|gdi generic"),
        QRegularExpression::CaseInsensitiveOption);
    // A driver that gives no name is treated as software, so it gets the read-back surface.
    return renderer.isEmpty() || software.match(renderer).hasMatch();
}

QString logLine(const Choice& c) {
    QString how;
    if (c.kind == Kind::Readback) {
        how = QStringLiteral("each frame read back into the window");
    } else if (c.renderer.isEmpty()) {
        // Asked for by name: which driver composes it is not known here.
        how = QStringLiteral("the window composed through OpenGL, no frame read back");
    } else if (isSoftwareRenderer(c.renderer)) {
        how = QStringLiteral("the window composed by the software rasteriser, no frame read back");
    } else {
        how = QStringLiteral("the window composed on the GPU, no frame read back");
    }
    return QStringLiteral("[chart] surface: ") + QLatin1String(VELMORA_UNITY_ID::name(c.kind)) +
           QStringLiteral(" (") + c.why + QStringLiteral(") - ") + how;
}

const Choice& choice() {
    // A local static is initialised once, on the first call, so later changes to the variable or
    // the setting have no effect until the next start.
    static const Choice c = [] {
        Choice made = VELMORA_UNITY_ID::decide();
        std::printf("%s\n", qPrintable(logLine(made)));
        std::fflush(stdout);
        return made;
    }();
    return c;
}

Fault testFault() {
    const QString v = qEnvironmentVariable("VELMORA_GL_TEST_FAIL").trimmed().toLower();
    if (v == QLatin1String("create")) return Fault::Create;
    if (v == QLatin1String("lose")) return Fault::Lose;
    if (v == QLatin1String("lose-all")) return Fault::LoseAll;
    return Fault::None;
}

bool readThroughPixelBuffer() {
    return qEnvironmentVariable("VELMORA_CHART_READBACK").trimmed().toLower() ==
           QLatin1String("pbo");
}

bool forceCpuFlip() {
    // Unset or non-numeric text reads as 0, so a value such as "yes" leaves the switch off.
    return qEnvironmentVariableIntValue("VELMORA_CHART_CPU_FLIP") != 0;
}

}  // namespace velmora::GlSurface
