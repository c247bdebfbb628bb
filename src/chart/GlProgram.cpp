/*
 * Turns GLSL text into shader and program objects and gives textures their storage. Stages are
 * compiled one at a time and their names are then handed to the link step; both steps return 0 on
 * failure, after copying the driver's log into the caller's string and deleting the object they
 * had made. The texture functions act on whatever is bound to GL_TEXTURE_2D.
 */
#include "chart/GlProgram.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

namespace velmora {

unsigned compileGlShader(QOpenGLExtraFunctions& gl, unsigned type, const QByteArray& text,
                         QString* error) {
    const unsigned shader = gl.glCreateShader(type);
    const char* src = text.constData();
    gl.glShaderSource(shader, 1, &src, nullptr);
    gl.glCompileShader(shader);
    GLint ok = GL_FALSE;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    GLint length = 0;
    gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // At least one zero byte, so the text below is a terminated string even when the driver
    // reports a log length of 0.
    QByteArray log(qMax(length, 1), '\0');
    gl.glGetShaderInfoLog(shader, GLsizei(log.size()), nullptr, log.data());
    *error = (type == GL_VERTEX_SHADER ? QStringLiteral("vertex stage: ")
                                       : QStringLiteral("fragment stage: ")) +
             QString::fromUtf8(log.constData());
    gl.glDeleteShader(shader);
    return 0;
}

unsigned linkGlProgram(QOpenGLExtraFunctions& gl, unsigned vertex, unsigned fragment,
                       QString* error) {
    const unsigned program = gl.glCreateProgram();
    gl.glAttachShader(program, vertex);
    gl.glAttachShader(program, fragment);
    gl.glLinkProgram(program);
    GLint ok = GL_FALSE;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
    // Detached whether or not the link worked: a stage still attached would outlive the caller's
    // glDeleteShader until the program itself is deleted.
    gl.glDetachShader(program, vertex);
    gl.glDetachShader(program, fragment);
    if (ok == GL_TRUE) return program;
    GLint length = 0;
    gl.glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    QByteArray log(qMax(length, 1), '\0');
    gl.glGetProgramInfoLog(program, GLsizei(log.size()), nullptr, log.data());
    *error = QStringLiteral("link: ") + QString::fromUtf8(log.constData());
    gl.glDeleteProgram(program);
    return 0;
}

void allocateBgraTexture(QOpenGLExtraFunctions& gl, int w, int h) {
    const QOpenGLContext* context = QOpenGLContext::currentContext();
    if (context && context->isOpenGLES()) {
        allocateRgbaTexture(gl, w, h);
        return;
    }
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
}

void allocateRgbaTexture(QOpenGLExtraFunctions& gl, int w, int h) {
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
}

QString oneLogLine(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // Also trims the ends and folds runs of blanks, so a "\r\n" leaves one space, not two.
    return text.simplified();
}

}  // namespace velmora
