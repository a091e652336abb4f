import QtQuick 2.15
import "../JVOCommon"

// One masked PIN (4 to 12 digits) or PUK (8 to 12 digits) field.
JVORaisedComponentBackground {
    id: field
    property bool inputByVirtualKeybord: false
    property alias text: input.text
    readonly property bool acceptableInput: input.acceptableInput
    readonly property bool isFocused: input.activeFocus
    property bool pinConstrains: true
    signal moveFocus()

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
        validator: RegExpValidator { regExp: field.pinConstrains ? /^[0-9]{4,12}$/ : /^[0-9]{8,12}$/ }
        onTextChanged: {
            if (text.length === maximumLength && acceptableInput) {
                focus = false;
                field.moveFocus();
            }
        }
    }
}
