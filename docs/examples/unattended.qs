// Installs without a person into the folder given on the command line as
// TargetDir=<folder>: every page goes on with its defaults, the documentation
// is added, the licence is accepted, and the product is not started at the
// end. Given to the maintenance tool, whose first page chooses removal, the
// same script uninstalls everything.
function Controller()
{
    // A message box nobody expects is answered with its rejecting button:
    // the run ends instead of waiting for a click.
    installer.autoRejectMessageBoxes();
    // The installation page goes on by itself, unless it shows its details
    // (--verbose): then it waits for its button. The removal ends with a
    // signal of its own.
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
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.TargetDirectoryPageCallback = function()
{
    gui.currentPageWidget().TargetDirectoryLineEdit.setText(installer.value("TargetDir"));
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ComponentSelectionPageCallback = function()
{
    gui.currentPageWidget().selectComponent("product.docs");
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.LicenseAgreementPageCallback = function()
{
    gui.currentPageWidget().AcceptLicenseRadioButton.setChecked(true);
    gui.clickButton(buttons.NextButton);
}

// The page that the component script of product.app adds (its form
// "OptionsForm"): the options stay as the form sets them.
Controller.prototype.DynamicOptionsFormCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ReadyForInstallationPageCallback = function()
{
    gui.clickButton(buttons.CommitButton);
}

Controller.prototype.FinishedPageCallback = function()
{
    // Nobody is there to use the product: "Run Product now." is unticked.
    gui.currentPageWidget().RunItCheckBox.setChecked(false);
    gui.clickButton(buttons.FinishButton);
}
