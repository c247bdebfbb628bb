#pragma once

// Compiling and linking GLSL at run time, with the driver's log as the error
// text, and allocating colour textures, for every GL view of the program.

#include <QByteArray>
#include <QString>

class QOpenGLExtraFunctions;

namespace velmora {

// One shader stage from its full source; 0 with `error` set ("vertex stage: "
// or "fragment stage: " and the driver's log) when it does not compile.
unsigned compileGlShader(QOpenGLExtraFunctions& gl, unsigned type, const QByteArray& text,
                         QString* error);

// A program of two compiled stages (which stay the caller's); 0 with `error`
// set ("link: " and the log) when it does not link.
unsigned linkGlProgram(QOpenGLExtraFunctions& gl, unsigned vertex, unsigned fragment,
                       QString* error);

// Gives the bound 2D texture uninitialised storage of w x h 8-bit RGBA texels,
// stored in BGRA where the context allows: Mesa keeps a texture made from BGRA
// bytes with an unsized format in that order, the byte order of the window's
// images and of its software rasteriser's fast paths. OpenGL ES has no such
// upload and gets RGBA8.
void allocateBgraTexture(QOpenGLExtraFunctions& gl, int w, int h);

// The same storage in plain RGBA8, for a driver that cannot draw into the
// BGRA one.
void allocateRgbaTexture(QOpenGLExtraFunctions& gl, int w, int h);

// A driver's log as one console line, whatever its line breaks.
QString oneLogLine(QString text);

}  // namespace velmora
