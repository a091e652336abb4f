import QtQuick 2.15

// A password field on a raised background, always in the "hover" look.
JVORaisedComponentBackground {
    id: background
    property alias text: input.text
    property alias input: input
    implicitHeight: 30
    implicitWidth: 8 * implicitHeight
    state: "hover"
    TextInput {
        id: input
        objectName: "passwordInput"
        anchors.fill: parent
        anchors.leftMargin: 10
        verticalAlignment: TextInput.AlignVCenter
        echoMode: TextInput.Password
        font.pointSize: 15
        clip: true
        focus: true
    }
}
