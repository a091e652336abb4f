import QtQuick 2.15
import "../JVOCommon"

// One flag; hover off in the "NoHover" states of its slot.
Rectangle {
    id: flag
    property string name: "czech"
    property string code: "cs"
    property bool hoverOn: true
    property string hoverText: ""
    signal clicked()
    width: 24
    height: 24
    color: "transparent"
    Image {
        anchors.fill: parent
        source: "qrc:images/flags/" + flag.name + (area.pressed ? "-down" : (area.containsMouse && flag.hoverOn ? "-over" : "")) + ".png"
    }
    MouseArea {
        id: area
        objectName: "flag_" + flag.code
        anchors.fill: parent
        hoverEnabled: flag.hoverOn
        onClicked: flag.clicked()
    }
    JVOStatusText { active: area.containsMouse && flag.hoverOn; text: flag.hoverText }
}
