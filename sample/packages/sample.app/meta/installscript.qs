// Installs the archive as every component does, then writes the installation
// folder into the program's settings.
function Component()
{
}

Component.prototype.createOperations = function()
{
    component.createOperations();
    component.addOperation("Replace", "@TargetDir@/share/sample/sample.conf", "@@INSTALLDIR@@", "@TargetDir@");
}
