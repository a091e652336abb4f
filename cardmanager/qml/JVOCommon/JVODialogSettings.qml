import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../JVOText"

JVOSubWindow {
    id: settingsWindow
    property alias useVirtualKeybord: keybordBox.checked
    property alias logFilePath: pathField.text
    width: 500
    windowTitle: qsTr("settingsDialog_title") + jvoTr.emptyString

    function save() {
        cmodel.saveSettings(keybordBox.checked, pathField.text);
        settingsWindow.close();
    }

    Component.onCompleted: {
        var settings = cmodel.getSettings();
        keybordBox.checked = settings[0];
        pathField.text = settings[1];
    }

    ColumnLayout {
        width: parent.width
        height: implicitHeight
        spacing: 15
        focus: true
        Keys.onReturnPressed: settingsWindow.save()
        Keys.onEnterPressed: settingsWindow.save()
        Keys.onEscapePressed: settingsWindow.close()

        Item { Layout.preferredHeight: 0 }
        RowLayout {
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            JVOTextBold { text: qsTr("UseVirtualKeybord") + jvoTr.emptyString; font.pixelSize: 15 }
            Item { Layout.fillWidth: true }
            JVOCheckBox { id: keybordBox; objectName: "virtualKeybordBox" }
        }
        RowLayout {
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            spacing: 10
            JVOTextBold { text: qsTr("LogFilePath") + jvoTr.emptyString; font.pixelSize: 15 }
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 35
                JVOTextField { id: pathField; objectName: "logFilePathField" }
            }
            JVORaisedButton {
                text: qsTr("...") + jvoTr.emptyString
                givenWidth: 37
                Layout.preferredWidth: 37
                onClicked: fileDialog.open()
            }
        }
        JVOSeparator { Layout.fillWidth: true }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 10
            JVOFlatButton { objectName: "stornoButton"; text: qsTr("Storno") + jvoTr.emptyString; onClicked: settingsWindow.close() }
            JVOFlatButton {
                objectName: "okButton"
                text: qsTr("Ok") + jvoTr.emptyString
                recommended: true
                focus: true
                onClicked: settingsWindow.save()
            }
            Item { width: 0; Layout.preferredWidth: 10 }
        }
        Item { Layout.preferredHeight: 0 }
    }

    JVODialogChooseFile {
        id: fileDialog
        title: qsTr("choose_log_path_dialog_title") + jvoTr.emptyString
        selectExisting: false
        selectMultiple: false
        nameFilters: [qsTr("all_files") + jvoTr.emptyString + " (*)"]
        onAccepted: {
            var path = fileDialog.fileUrl.toString();
            if (path.indexOf("file://") === 0) path = path.substring(7);
            pathField.text = path;
        }
    }
}
