// The OpenGL entry points and capabilities the renderer uses beyond the
// OpenGL 1.1 functions it calls directly: texture binding, the multitexture
// calls and their texture units, found at video start-up by GL_Setup.
#pragma once

#include <GL/gl.h>

#ifndef APIENTRY
#define APIENTRY
#endif

typedef void(APIENTRY *gl_bind_texture_fn)(GLenum target, GLuint texture);
typedef void(APIENTRY *gl_multi_tex_coord_fn)(GLenum unit, GLfloat s, GLfloat t);
typedef void(APIENTRY *gl_select_texture_fn)(GLenum unit);
typedef void(APIENTRY *gl_client_active_texture_fn)(GLenum unit);

extern gl_bind_texture_fn qglBindTexture;        // core glBindTexture
extern gl_multi_tex_coord_fn qglMTexCoord2f;     // ARB or SGIS form, null without multitexture
extern gl_select_texture_fn qglSelectTexture;
// The unit texture coordinate arrays go to (ARB form only; null without it,
// and vertex arrays then draw the lightmap in a second pass).
extern gl_client_active_texture_fn qglClientActiveTexture;

extern bool gl_available;         // a context is current (false on the null video backend)
extern bool gl_mtexable;          // multitexture entry points found and not disabled
extern GLenum gl_texture0, gl_texture1;   // the two texture units of the extension found

// The driver's strings as GL_Setup read them ("" when the driver gave none).
extern const char *gl_vendor, *gl_renderer, *gl_version, *gl_extensions;

// True when `name` occurs in the blank-separated extension list as a whole
// word (a null list has none).
bool GL_HasExtension(const char *extensions, const char *name);
