// Installs the archive as every component does, writes the installation
// folder into the program's settings, adds a launcher and, when the user
// ticks the box on the page that this script adds, starts the program at
// login.
function Component()
{
    if (installer.isInstaller()) {
        installer.addWizardPage(component, "OptionsForm", Vantle.ReadyForInstallation);
    }
}

Component.prototype.createOperations = function()
{
    component.createOperations();
    component.addOperation("Replace", "@TargetDir@/share/product/product.conf", "%INSTALLDIR%", "@TargetDir@");
    // The launcher lives in the installation and the desktop finds it through
    // links: CreateLink makes the folders that a new account does not have
    // yet. The quotes keep a folder name with blanks in one piece.
    var entry = "@TargetDir@/share/product/product.desktop";
    component.addOperation("CreateDesktopEntry", entry,
                           "Type=Application\nName=Product\nExec=\"@TargetDir@/bin/product\"");
    component.addOperation("CreateLink", "@HomeDir@/.local/share/applications/product.desktop", entry);
    var options = component.userInterface("OptionsForm");
    if (options && options.StartAtLogin.checked) {
        component.addOperation("CreateLink", "@HomeDir@/.config/autostart/product.desktop", entry);
    }
}
