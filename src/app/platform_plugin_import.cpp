// Qt's platform plug-ins are not registered statically here: Debian's Qt
// loads them as files from its plug-in folder, and the offscreen, minimal and
// xcb plug-ins come from there. This unit therefore registers nothing.
