// Installs the archive as every component does, writes the installation
// folder into the program's settings, adds a launcher and, when the user
// ticks the box on the page that this script adds, starts the program at
// login, also after an update.
function Component()
{
    if (installer.isInstaller()) {
        installer.addWizardPage(component, "OptionsForm", Vantle.ReadyForInstallation);
    }
}

// A short name of the installation folder, the same at every run: the
// FNV-1a hash of its path, in eight hexadecimal digits.
function folderKey(folder)
{
    var hash = 0x811c9dc5;
    for (var i = 0; i < folder.length; ++i) {
        hash = Math.imul(hash ^ folder.charCodeAt(i), 0x01000193) >>> 0;
    }
    return ("0000000" + hash.toString(16)).slice(-8);
}

Component.prototype.createOperations = function()
{
    component.createOperations();
    component.addOperation("Replace", "@TargetDir@/share/product/product.conf", "%INSTALLDIR%", "@TargetDir@");
    // The launcher lives in the installation and the desktop finds it through
    // links: CreateLink makes the folders that a new account does not have
    // yet. The links' name carries the installation folder, so that a user
    // can install the product twice (two versions, a test copy): each
    // installation has its own launcher, and removing one leaves the other's.
    // The quotes keep a folder name with blanks in one piece.
    var entry = "@TargetDir@/share/product/product.desktop";
    var link = "product-" + folderKey(installer.value("TargetDir")) + ".desktop";
    component.addOperation("CreateDesktopEntry", entry,
                           "Type=Application\nName=Product\nExec=\"@TargetDir@/bin/product\"");
    component.addOperation("CreateLink", "@HomeDir@/.local/share/applications/" + link, entry);
    // The choice is made on the installer's page only: an update removes
    // what the installation made (the link too) and runs this function again
    // without showing the page. Kept as a value, which the maintenance tool
    // keeps for all its runs, the choice is read back by every update.
    if (installer.isInstaller()) {
        var options = component.userInterface("OptionsForm");
        installer.setValue("ProductStartAtLogin", options && options.StartAtLogin.checked ? "true" : "false");
    }
    if (installer.value("ProductStartAtLogin") == "true") {
        component.addOperation("CreateLink", "@HomeDir@/.config/autostart/" + link, entry);
    }
}
