import QtQuick 2.15
import QtQuick.Layouts 1.15
import JVOColors 1.0
import "../JVOCommon"
import "../JVOText"

JVOSubWindow {
    id: loginWindow
    property bool forceVirtualKeybord: false
    signal closingClicked()
    width: 400
    windowTitle: qsTr("JVOPinDialog_title") + jvoTr.emptyString
    visible: true

    // OK that cannot answer says why (in the field's message).
    function accept() {
        if (!pinField.acceptableInput) {
            pinField.checked = true;
            return;
        }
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
        // A character typed while a button has the focus (the field gave it to OK when full)
        // belongs to the PIN: the field takes it or refuses it.
        Keys.onPressed: {
            if (!pinField.isCharacter(event)) return;
            event.accepted = true;
            pinField.forceActiveFocus();
            if (pinField.inputByVirtualKeybord) pinField.keypadOnly = true;
            else pinField.enter(event.text);
        }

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
        JVOTextRegular {
            objectName: "pinMessage"
            text: pinField.message
            font.pixelSize: 15
            color: JVOColors.pinkButton
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            visible: text !== ""
        }
        JVOSeparator { Layout.fillWidth: true; visible: loginWindow.forceVirtualKeybord }
        JVOPINKeybord {
            id: keybord
            objectName: "keybord"
            visible: loginWindow.forceVirtualKeybord
            Layout.fillWidth: true
            onClickedNumber: pinField.enter(number)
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
            Item {
                implicitWidth: okButton.implicitWidth
                implicitHeight: okButton.implicitHeight
                JVOFlatButton {
                    id: okButton
                    objectName: "okButton"
                    text: qsTr("Ok") + jvoTr.emptyString
                    disabled: !pinField.acceptableInput
                    KeyNavigation.tab: pinField
                    onClicked: loginWindow.accept()
                }
                // A click on the disabled OK asks for the reason.
                MouseArea {
                    anchors.fill: parent
                    enabled: okButton.disabled
                    onClicked: loginWindow.accept()
                }
            }
            Item { width: 0; Layout.preferredWidth: 10 }
        }
        Item { Layout.preferredHeight: 0 }
    }
}
