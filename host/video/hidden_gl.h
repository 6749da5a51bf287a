// The hidden OpenGL validation mode (--headless-opengl): the OpenGL renderer in a window that is
// never shown, without audio or controllers. It never falls back to the software renderer.
#pragma once

// -1 when the renderer is up, else the exit code (1) after the reason was printed.
int hidden_gl_session_open();
// Shuts the renderer down and closes the window; nothing when the mode is not open.
void hidden_gl_session_close();
