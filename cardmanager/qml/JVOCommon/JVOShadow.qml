import QtQuick 2.15
import QtGraphicalEffects 1.15
import JVOColors 1.0

RectangularGlow {
    id: glow
    anchors.fill: parent
    anchors.leftMargin: 5
    anchors.topMargin: 5
    anchors.rightMargin: -5
    anchors.bottomMargin: -5
    z: -1
    color: JVOColors.shadow
    glowRadius: 3
    spread: 0.2
    cornerRadius: (parent && parent.radius !== undefined ? parent.radius : 0) + 3
    states: State {
        name: "pressed"
        PropertyChanges { target: glow; anchors.rightMargin: -1; anchors.bottomMargin: -3 }
    }
}
