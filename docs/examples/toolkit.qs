// Installs the toolkit without a person, into TargetDir=<folder> when that
// is given, else into the configuration's folder; given to the toolkit's
// maintenance tool, whose first page chooses removal, it uninstalls it.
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
    if (installer.value("TargetDir") != "") {
        gui.currentPageWidget().TargetDirectoryLineEdit.setText(installer.value("TargetDir"));
    }
    gui.clickButton(buttons.NextButton);
}

// Every tool and the completion are ticked by their Default.
Controller.prototype.ComponentSelectionPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ReadyForInstallationPageCallback = function()
{
    gui.clickButton(buttons.CommitButton);
}

Controller.prototype.FinishedPageCallback = function()
{
    gui.clickButton(buttons.FinishButton);
}
