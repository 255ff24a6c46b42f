// An installation that root makes for everyone links the tool into
// /usr/local/bin, where every user's shell finds it. One in a user's home
// needs no link: the completion component puts its bin folder on the
// user's PATH.
function Component()
{
}

Component.prototype.createOperations = function()
{
    component.createOperations();
    if (installer.value("TargetDir").indexOf(installer.value("HomeDir") + "/") != 0) {
        component.addOperation("CreateLink", "/usr/local/bin/tk-count", "@TargetDir@/bin/tk-count");
    }
}
