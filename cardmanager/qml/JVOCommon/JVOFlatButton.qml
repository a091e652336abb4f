import QtQuick 2.15
import JVOColors 1.0
import "../JVOText"

MouseArea {
    id: button
    property alias text: label.text
    property string mouseOverStatusBarText: ""
    property bool recommended: false
    property real givenWidth: 0
    property real givenHeight: 0
    property bool disabled: false

    implicitWidth: givenWidth > 0 ? givenWidth : label.implicitWidth + 20
    implicitHeight: givenWidth > 0 ? label.contentHeight + 10 : (givenHeight > 0 ? givenHeight : 35)
    width: implicitWidth
    height: implicitHeight
    enabled: !disabled
    opacity: disabled ? 0.5 : 1
    hoverEnabled: !disabled
    activeFocusOnTab: true

    Rectangle {
        id: frame
        anchors.fill: parent
        radius: 3
        color: JVOColors.none
        border.width: 1
        border.color: JVOColors.none
    }
    JVOTextRegular {
        id: label
        anchors.centerIn: parent
        width: button.givenWidth > 0 ? button.givenWidth - 20 : implicitWidth
        wrapMode: button.givenWidth > 0 ? Text.Wrap : Text.NoWrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 15
        color: button.recommended ? JVOColors.leftColumnMenuButtonHover : JVOColors.leftColumnMenuButtonText
    }
    JVOStatusText { active: button.containsMouse; text: button.mouseOverStatusBarText }

    states: [
        State {
            name: "pressed"
            when: button.pressed
            PropertyChanges { target: frame; color: JVOColors.listItemBackgroundDark; border.color: JVOColors.shadow }
        },
        State {
            name: "hover"
            when: button.containsMouse || button.activeFocus
            PropertyChanges { target: frame; color: JVOColors.listItemBackgroundLight; border.color: JVOColors.shadow }
        }
    ]
}
