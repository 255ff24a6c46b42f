// Drives the sample installer without a person: every page goes on with its
// defaults, the examples are added to the default components, the licence is
// accepted and the wizard closes when the installation has finished. Given to
// the sample's maintenance tool, it removes the whole installation. The
// installation folder comes from the value "TargetDir" (give it on the
// command line as TargetDir=<folder>). A message box nobody expects is
// answered with its rejecting button, so an unattended run ends instead of
// waiting for a click.
function Controller()
{
    installer.autoRejectMessageBoxes();
    // The page goes on by itself unless it shows its details (as with
    // --verbose); then it waits for its button, which it enables just before
    // this runs. The removal ends with a signal of its own.
    var goOn = function() {
        if (gui.currentPageWidget().objectName == "PerformInstallationPage"
                && gui.isButtonEnabled(buttons.CommitButton)) {
            gui.clickButton(buttons.CommitButton);
        }
    };
    installer.installationFinished.connect(goOn);
    installer.uninstallationFinished.connect(goOn);
}

Controller.prototype.IntroductionPageCallback = function()
{
    if (!installer.isInstaller()) {
        gui.currentPageWidget().findChild("UninstallerRadioButton").setChecked(true);
    }
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.TargetDirectoryPageCallback = function()
{
    gui.currentPageWidget().TargetDirectoryLineEdit.setText(installer.value("TargetDir"));
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ComponentSelectionPageCallback = function()
{
    gui.currentPageWidget().selectComponent("sample.examples");
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.LicenseAgreementPageCallback = function()
{
    gui.currentPageWidget().AcceptLicenseRadioButton.setChecked(true);
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.StartMenuDirectoryPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ReadyForInstallationPageCallback = function()
{
    gui.clickButton(buttons.CommitButton);
}

Controller.prototype.FinishedPageCallback = function()
{
    var runIt = gui.currentPageWidget().RunItCheckBox;
    if (runIt) {
        runIt.setChecked(false);
    }
    gui.clickButton(buttons.FinishButton);
}
