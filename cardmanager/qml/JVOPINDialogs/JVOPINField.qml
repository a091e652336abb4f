import QtQuick 2.15
import "../JVOCommon"

// One masked PIN (4 to 12 digits) or PUK (8 to 12 digits) field. It holds what was typed, all
// of it: a character other than a digit stays in the field (and keeps it from being accepted)
// rather than being dropped, and a key that finds the field full or read-only is refused. Each
// of these shows in `message`, as does a PIN too short once the window asked to check it.
JVORaisedComponentBackground {
    id: field
    property bool inputByVirtualKeybord: false
    property alias text: input.text
    readonly property bool acceptableInput: !overflow
                                            && (pinConstrains ? /^[0-9]{4,12}$/ : /^[0-9]{8,12}$/).test(input.text)
    readonly property bool isFocused: input.activeFocus
    property bool pinConstrains: true
    // A key came while the field was full; until the text is shorter again.
    property bool overflow: false
    // A key was typed on the keyboard while the digits come from the on-screen keypad.
    property bool keypadOnly: false
    // Set by the window when the person asked for OK: a PIN too short is told too.
    property bool checked: false
    readonly property string message: /[^0-9]/.test(input.text)
                                      ? qsTr("PinDigitsOnly") + jvoTr.emptyString
                                      : overflow ? qsTr("PinTooLong") + jvoTr.emptyString
                                      : keypadOnly ? qsTr("PinUseKeypad") + jvoTr.emptyString
                                      : checked && !acceptableInput
                                        ? (pinConstrains ? qsTr("PinLength") : qsTr("PukLength")) + jvoTr.emptyString
                                        : ""
    signal moveFocus()

    // Characters for the field from elsewhere (the keypad, a key typed while a button of the
    // window had the focus): added while there is room, else refused.
    function enter(characters) {
        if (input.text.length + characters.length > input.maximumLength)
            overflow = true;
        else
            input.text += characters;
    }
    // Whether a key event carries a character (not a control or navigation key).
    function isCharacter(event) {
        return event.text.length > 0 && event.text.charCodeAt(0) >= 0x20 && event.text.charCodeAt(0) !== 0x7f;
    }

    implicitHeight: 30
    implicitWidth: 6 * implicitHeight
    state: input.activeFocus ? "hover" : ""
    onActiveFocusChanged: if (activeFocus) input.forceActiveFocus()

    TextInput {
        id: input
        objectName: "pinInput"
        anchors.fill: parent
        anchors.leftMargin: 10
        verticalAlignment: TextInput.AlignVCenter
        echoMode: TextInput.Password
        font.pointSize: 15
        maximumLength: 12
        readOnly: field.inputByVirtualKeybord
        clip: true
        Keys.onPressed: {
            if (event.matches(StandardKey.Paste)) {
                // Pasted as a whole or refused: the input would cut it at its maximum length.
                event.accepted = true;
                if (readOnly) {
                    field.keypadOnly = true;
                    return;
                }
                pasteBuffer.paste();
                const pasted = pasteBuffer.text;
                pasteBuffer.text = "";
                if (text.length - selectedText.length + pasted.length > maximumLength) {
                    field.overflow = true;
                    return;
                }
                remove(selectionStart, selectionEnd);
                insert(cursorPosition, pasted);
                return;
            }
            if (!field.isCharacter(event)) return;
            if (readOnly) {
                field.keypadOnly = true;
                event.accepted = true;
            } else if (text.length >= maximumLength && selectedText.length === 0) {
                field.overflow = true;
                event.accepted = true;
            }
        }
        onTextChanged: {
            field.keypadOnly = false;
            if (text.length < maximumLength) field.overflow = false;
            if (text.length === maximumLength && field.acceptableInput) {
                focus = false;
                field.moveFocus();
            }
        }
    }
    // Where a paste is read before it goes into the input; emptied at once.
    TextInput {
        id: pasteBuffer
        visible: false
    }
}
