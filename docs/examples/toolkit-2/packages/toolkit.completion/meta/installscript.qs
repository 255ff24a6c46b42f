// Gives the user's bash the tools and their completion: two lines at the end
// of ~/.bashrc, which the removal of the component takes out again, leaving
// the rest of the file as it is then. An installation that root makes for
// everyone leaves them out: its tools are linked into /usr/local/bin, and
// root's own ~/.bashrc is nobody else's shell.
function Component()
{
}

Component.prototype.createOperations = function()
{
    component.createOperations();
    if (installer.value("TargetDir").indexOf(installer.value("HomeDir") + "/") == 0) {
        component.addOperation("AppendFile", "@HomeDir@/.bashrc",
                               "PATH=\"@TargetDir@/bin:$PATH\"\n"
                               + "source \"@TargetDir@/share/toolkit/completion.bash\"\n");
    }
}
