import QtQuick 2.15
import JVOColors 1.0

Rectangle {
    id: background
    color: JVOColors.leftColumnMenuButton
    radius: 3
    border.width: 1
    border.color: JVOColors.listItemBackgroundLight
    JVOShadow { id: shadow }
    states: [
        State {
            name: "hover"
            PropertyChanges { target: background; border.color: JVOColors.shadow }
        },
        State {
            name: "pressed"
            PropertyChanges { target: background; border.color: JVOColors.shadow }
            PropertyChanges { target: shadow; state: "pressed" }
        }
    ]
}
