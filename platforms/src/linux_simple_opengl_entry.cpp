// linux_simple_opengl_entry.cpp: the shared object of the OpenGL back-end.
// Its exported entries live in linux_simple_opengl.cpp; the archive is
// linked whole, everything else hidden.
