#pragma once

// How GL widgets reach the screen, decided once per process.
//
// A software rasteriser (Mesa's llvmpipe and the like) gets the read-back
// surface: each frame is drawn off screen and copied into the window's raster
// frame, which keeps the window a raster window and is far cheaper there than
// composing the window through OpenGL. A hardware driver gets the composed
// surface: the frame stays on the GPU and the window is composed there, with
// nothing read back into client memory.
//
// VELMORA_CHART_SURFACE=readback|composed, then the setting chart/surface
// (same values), override what the driver suggests. Main thread only.

#include <QString>

namespace velmora::GlSurface {

enum class Kind { Readback, Composed };

struct Choice {
    Kind kind = Kind::Readback;
    QString why;       // for the log: which rule chose it
    QString renderer;  // GL_RENDERER of the probe context; empty when none was made
};

// The process's choice; the first call probes the driver and logs the result.
const Choice& choice();
// The line logged for a choice: what was chosen, why, and what it means for
// the frames, in words true of whatever driver there is.
QString logLine(const Choice& c);

// Whether a GL_RENDERER string names a software rasteriser.
bool isSoftwareRenderer(const QString& renderer);

// Faults a test can force through VELMORA_GL_TEST_FAIL:
//   create      no context can be made
//   lose        the context is lost after the first frame (once)
//   lose-all    the same, and no context can be made after it
enum class Fault { None, Create, Lose, LoseAll };
Fault testFault();

// The read-back surface's options, read when a widget makes its context:
// VELMORA_CHART_READBACK=pbo|direct picks how the frame is read,
// VELMORA_CHART_CPU_FLIP=1 turns the frame upright on the CPU even where the
// driver could read it upright.
bool readThroughPixelBuffer();
bool forceCpuFlip();

}  // namespace velmora::GlSurface
