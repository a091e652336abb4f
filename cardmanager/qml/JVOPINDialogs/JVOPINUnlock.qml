import QtQuick 2.15
import QtQuick.Layouts 1.15
import JVOColors 1.0
import "../JVOCommon"
import "../JVOText"

// PUK (or current PIN), new PIN and its repetition.
JVOSubWindow {
    id: unlockWindow
    property bool forceVirtualKeybord: false
    property string firstFieldLabelText: qsTr("EnterPUK") + jvoTr.emptyString
    property bool firstFieldPinConstrains: false
    readonly property bool pinsDiffer: secondField.text.length === thirdField.text.length
                                       && secondField.acceptableInput && thirdField.acceptableInput
                                       && secondField.text !== thirdField.text
    signal closingClicked()
    width: 400
    windowTitle: qsTr("JVOUnblockPinDialog_title") + jvoTr.emptyString
    visible: true

    function accept() {
        if (!firstField.acceptableInput || !secondField.acceptableInput) return;
        dialogModel.pin = firstField.text;
        dialogModel.pin2 = secondField.text;
        if (secondField.text !== thirdField.text) return;
        dialogModel.result = true;
        firstField.text = "";
        secondField.text = "";
        thirdField.text = "";
        unlockWindow.answered = true;
        unlockWindow.close();
        unlockWindow.closingClicked();
    }
    function cancel() {
        unlockWindow.answered = true;
        unlockWindow.close();
        unlockWindow.closingClicked();
    }
    onClosedWithoutAnswer: closingClicked()
    function focusedField() {
        if (firstField.isFocused) return firstField;
        if (secondField.isFocused) return secondField;
        if (thirdField.isFocused) return thirdField;
        return null;
    }

    ColumnLayout {
        width: parent.width
        height: implicitHeight
        spacing: 10
        Keys.onReturnPressed: unlockWindow.accept()
        Keys.onEnterPressed: unlockWindow.accept()
        Keys.onEscapePressed: unlockWindow.cancel()

        Item { Layout.preferredHeight: 0 }
        RowLayout {
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            JVOTextRegular { text: unlockWindow.firstFieldLabelText; font.pixelSize: 15 }
            Item { Layout.fillWidth: true }
            JVOPINField {
                id: firstField
                objectName: "firstField"
                Layout.preferredWidth: 180
                Layout.preferredHeight: 30
                focus: true
                pinConstrains: unlockWindow.firstFieldPinConstrains
                inputByVirtualKeybord: unlockWindow.forceVirtualKeybord
                KeyNavigation.tab: secondField
                onMoveFocus: secondField.forceActiveFocus()
            }
        }
        RowLayout {
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            JVOTextRegular { text: qsTr("EnterNewPin") + jvoTr.emptyString; font.pixelSize: 15 }
            Item { Layout.fillWidth: true }
            JVOPINField {
                id: secondField
                objectName: "secondField"
                Layout.preferredWidth: 180
                Layout.preferredHeight: 30
                inputByVirtualKeybord: unlockWindow.forceVirtualKeybord
                KeyNavigation.tab: thirdField
                onMoveFocus: thirdField.forceActiveFocus()
            }
        }
        RowLayout {
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            JVOTextRegular { text: qsTr("EnterNewPinAgain") + jvoTr.emptyString; font.pixelSize: 15 }
            Item { Layout.fillWidth: true }
            JVOPINField {
                id: thirdField
                objectName: "thirdField"
                Layout.preferredWidth: 180
                Layout.preferredHeight: 30
                inputByVirtualKeybord: unlockWindow.forceVirtualKeybord
                KeyNavigation.tab: okButton
                onMoveFocus: if (!unlockWindow.pinsDiffer) okButton.forceActiveFocus()
            }
        }
        JVOTextRegular {
            objectName: "pinsNotEqual"
            text: qsTr("PinsNotEqual") + jvoTr.emptyString
            font.pixelSize: 15
            color: JVOColors.pinkButton
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            visible: unlockWindow.pinsDiffer
        }
        JVOSeparator { Layout.fillWidth: true; visible: unlockWindow.forceVirtualKeybord }
        JVOPINKeybord {
            objectName: "keybord"
            visible: unlockWindow.forceVirtualKeybord
            Layout.fillWidth: true
            onClickedNumber: {
                var field = unlockWindow.focusedField();
                if (field && field.text.length < 12) field.text += number;
            }
            onClickedUndo: {
                var field = unlockWindow.focusedField();
                if (field) field.text = field.text.slice(0, -1);
            }
        }
        JVOSeparator { Layout.fillWidth: true }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 10
            JVOFlatButton {
                objectName: "stornoButton"
                text: qsTr("Storno") + jvoTr.emptyString
                activeFocusOnTab: false
                onClicked: unlockWindow.cancel()
            }
            JVOFlatButton {
                id: okButton
                objectName: "okButton"
                text: qsTr("Ok") + jvoTr.emptyString
                disabled: !(firstField.acceptableInput && secondField.acceptableInput
                            && thirdField.acceptableInput && secondField.text === thirdField.text)
                KeyNavigation.tab: firstField
                onClicked: unlockWindow.accept()
            }
            Item { width: 0; Layout.preferredWidth: 10 }
        }
        Item { Layout.preferredHeight: 0 }
    }
}
