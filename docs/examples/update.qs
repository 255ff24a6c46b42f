// Updates every component that has a newer version in the repository,
// without a person. Given to the maintenance tool with --updater:
//
//   ProductMaintenanceTool --updater --script update.qs
//
// The tool ends with 0 on the component page when there is nothing to
// update.
function Controller()
{
    // A message box nobody expects is answered with its rejecting button:
    // the run ends instead of waiting for a click.
    installer.autoRejectMessageBoxes();
    // The installation page goes on by itself, unless it shows its details
    // (--verbose): then it waits for its button.
    installer.installationFinished.connect(function() {
        if (gui.currentPageWidget().objectName == "PerformInstallationPage"
                && gui.isButtonEnabled(buttons.CommitButton)) {
            gui.clickButton(buttons.CommitButton);
        }
    });
}

Controller.prototype.IntroductionPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

// Every update the repository offers is ticked already.
Controller.prototype.ComponentSelectionPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.LicenseAgreementPageCallback = function()
{
    gui.currentPageWidget().AcceptLicenseRadioButton.setChecked(true);
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ReadyForInstallationPageCallback = function()
{
    gui.clickButton(buttons.CommitButton);
}

Controller.prototype.FinishedPageCallback = function()
{
    gui.currentPageWidget().RunItCheckBox.setChecked(false);
    gui.clickButton(buttons.FinishButton);
}
