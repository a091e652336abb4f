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
    // Once OK was asked for, the new PINs that differ in length are told as well.
    readonly property bool pinsDifferTold: pinsDiffer
                                           || (secondField.checked && secondField.acceptableInput
                                               && thirdField.acceptableInput && secondField.text !== thirdField.text)
    // The field that had the focus last: a character typed while a button has it belongs there.
    property Item lastField: firstField
    // What the window says about the fields: the one with the focus first, then in their order.
    readonly property string pinMessage: {
        var fields = [focusedField() || lastField, firstField, secondField, thirdField];
        for (var i = 0; i < fields.length; ++i)
            if (fields[i].message !== "") return fields[i].message;
        return "";
    }
    signal closingClicked()
    width: 400
    windowTitle: qsTr("JVOUnblockPinDialog_title") + jvoTr.emptyString
    visible: true

    // OK that cannot answer says why (the fields' message or the mismatch warning).
    function accept() {
        if (!(firstField.acceptableInput && secondField.acceptableInput && thirdField.acceptableInput
              && secondField.text === thirdField.text)) {
            firstField.checked = true;
            secondField.checked = true;
            thirdField.checked = true;
        }
        if (!firstField.acceptableInput || !secondField.acceptableInput) return;
        dialogModel.pin = firstField.text;
        dialogModel.pin2 = secondField.text;
        if (secondField.text !== thirdField.text || !thirdField.acceptableInput) return;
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
        Keys.onPressed: {
            if (!firstField.isCharacter(event)) return;
            event.accepted = true;
            var field = unlockWindow.lastField;
            field.forceActiveFocus();
            if (field.inputByVirtualKeybord) field.keypadOnly = true;
            else field.enter(event.text);
        }

        Item { Layout.preferredHeight: 0 }
        RowLayout {
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            JVOTextRegular { text: unlockWindow.firstFieldLabelText; font.pixelSize: 15 }
            Item { Layout.fillWidth: true }
            JVOPINField {
                id: firstField
                objectName: "firstField"
                onIsFocusedChanged: if (isFocused) unlockWindow.lastField = firstField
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
                onIsFocusedChanged: if (isFocused) unlockWindow.lastField = secondField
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
                onIsFocusedChanged: if (isFocused) unlockWindow.lastField = thirdField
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
            visible: unlockWindow.pinsDifferTold
        }
        JVOTextRegular {
            objectName: "pinMessage"
            text: unlockWindow.pinMessage
            font.pixelSize: 15
            color: JVOColors.pinkButton
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            visible: text !== ""
        }
        JVOSeparator { Layout.fillWidth: true; visible: unlockWindow.forceVirtualKeybord }
        JVOPINKeybord {
            objectName: "keybord"
            visible: unlockWindow.forceVirtualKeybord
            Layout.fillWidth: true
            onClickedNumber: {
                (unlockWindow.focusedField() || unlockWindow.lastField).enter(number);
            }
            onClickedUndo: {
                var field = unlockWindow.focusedField() || unlockWindow.lastField;
                field.text = field.text.slice(0, -1);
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
            Item {
                implicitWidth: okButton.implicitWidth
                implicitHeight: okButton.implicitHeight
                JVOFlatButton {
                    id: okButton
                    objectName: "okButton"
                    text: qsTr("Ok") + jvoTr.emptyString
                    disabled: !(firstField.acceptableInput && secondField.acceptableInput
                                && thirdField.acceptableInput && secondField.text === thirdField.text)
                    KeyNavigation.tab: firstField
                    onClicked: unlockWindow.accept()
                }
                // A click on the disabled OK asks for the reason.
                MouseArea {
                    anchors.fill: parent
                    enabled: okButton.disabled
                    onClicked: unlockWindow.accept()
                }
            }
            Item { width: 0; Layout.preferredWidth: 10 }
        }
        Item { Layout.preferredHeight: 0 }
    }
}
