import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../JVOCommon"
import "../JVOText"

JVOSubWindow {
    id: loginWindow
    property bool forceVirtualKeybord: false
    signal closingClicked()
    width: 400
    windowTitle: qsTr("JVOPinDialog_title") + jvoTr.emptyString
    visible: true

    function accept() {
        if (!pinField.acceptableInput) return;
        dialogModel.pin = pinField.text;
        dialogModel.result = true;
        pinField.text = "";
        loginWindow.answered = true;
        loginWindow.close();
        loginWindow.closingClicked();
    }
    function cancel() {
        loginWindow.answered = true;
        loginWindow.close();
        loginWindow.closingClicked();
    }
    onClosedWithoutAnswer: closingClicked()

    ColumnLayout {
        width: parent.width
        height: implicitHeight
        spacing: 10
        Keys.onReturnPressed: loginWindow.accept()
        Keys.onEnterPressed: loginWindow.accept()
        Keys.onEscapePressed: loginWindow.cancel()

        Item { Layout.preferredHeight: 0 }
        RowLayout {
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            JVOTextRegular { text: qsTr("EnterPin") + jvoTr.emptyString; font.pixelSize: 15 }
            Item { Layout.fillWidth: true }
            JVOPINField {
                id: pinField
                objectName: "pinField"
                Layout.preferredWidth: 180
                Layout.preferredHeight: 30
                focus: true
                inputByVirtualKeybord: loginWindow.forceVirtualKeybord
                KeyNavigation.tab: okButton
                onMoveFocus: okButton.forceActiveFocus()
            }
        }
        JVOSeparator { Layout.fillWidth: true; visible: loginWindow.forceVirtualKeybord }
        JVOPINKeybord {
            id: keybord
            objectName: "keybord"
            visible: loginWindow.forceVirtualKeybord
            Layout.fillWidth: true
            onClickedNumber: if (pinField.text.length < 12) pinField.text += number
            onClickedUndo: pinField.text = pinField.text.slice(0, -1)
        }
        JVOSeparator { Layout.fillWidth: true }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 10
            JVOFlatButton {
                objectName: "stornoButton"
                text: qsTr("Storno") + jvoTr.emptyString
                activeFocusOnTab: false
                onClicked: loginWindow.cancel()
            }
            JVOFlatButton {
                id: okButton
                objectName: "okButton"
                text: qsTr("Ok") + jvoTr.emptyString
                disabled: !pinField.acceptableInput
                KeyNavigation.tab: pinField
                onClicked: loginWindow.accept()
            }
            Item { width: 0; Layout.preferredWidth: 10 }
        }
        Item { Layout.preferredHeight: 0 }
    }
}
