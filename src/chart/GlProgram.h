#pragma once

// Compiling and linking GLSL at run time, with the driver's log as the error
// text, for every GL view of the program.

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

}  // namespace velmora
