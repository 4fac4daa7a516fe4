// app_entry.cpp: the shared object of the application unit. Its exported
// entry lives in app.cpp; the archive is linked whole, everything else hidden.
