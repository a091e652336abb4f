import QtQuick 2.15
import QtQuick.Layouts 1.15
import JVOColors 1.0
import "../JVOText"

MouseArea {
    id: button
    property alias text: label.text
    property string mouseOverStatusBarText: ""
    property real givenWidth: 0

    Layout.minimumWidth: Math.max(label.implicitWidth + 20, givenWidth)
    implicitWidth: Math.max(label.implicitWidth + 20, givenWidth)
    implicitHeight: 35
    width: implicitWidth
    height: implicitHeight
    hoverEnabled: true
    activeFocusOnTab: true
    Component.onCompleted: if (givenWidth > 0) width = givenWidth

    JVORaisedComponentBackground {
        anchors.fill: parent
        state: button.pressed ? "pressed" : ((button.containsMouse || button.activeFocus) ? "hover" : "")
    }
    JVOTextRegular {
        id: label
        anchors.centerIn: parent
        font.pixelSize: 15
        color: JVOColors.leftColumnMenuButtonText
    }
    JVOStatusText { active: button.containsMouse; text: button.mouseOverStatusBarText }
}
