import QtQuick 2.15
import JVOColors 1.0
import "../../JVOText"

// One section button: icon box and label.
MouseArea {
    id: button
    property alias text: label.text
    property alias iconSource: icon.source
    property bool selected: false
    // A long label wraps rather than widen the column: the column's minimal width counts at most
    // maxLabelWidth of it, so that the detail views keep their room at the default window size.
    readonly property real maxLabelWidth: 230
    readonly property real contentWidth: iconBox.width + iconBox.anchors.leftMargin
                                         + Math.min(label.implicitWidth, maxLabelWidth)
                                         + 2 * label.anchors.leftMargin
    readonly property real labelSpace: width - iconBox.width - iconBox.anchors.leftMargin
                                       - 2 * label.anchors.leftMargin
    hoverEnabled: enabled
    opacity: enabled ? 1 : 0.5

    Rectangle {
        anchors.fill: parent
        color: button.containsMouse ? JVOColors.leftColumnMenuButtonHover : JVOColors.leftColumnMenuButton
    }
    Rectangle {
        id: iconBox
        width: 40
        height: 40
        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        color: button.selected ? JVOColors.leftColumnMenuButtonHover : "white"
        Image {
            id: icon
            anchors.centerIn: parent
            width: 30
            height: 30
            sourceSize.width: 60
            fillMode: Image.PreserveAspectFit
        }
    }
    JVOTextRegular {
        id: label
        anchors.left: iconBox.right
        anchors.leftMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, Math.max(button.labelSpace, 0))
        wrapMode: Text.WordWrap
        font.pixelSize: 20
        color: JVOColors.leftColumnMenuButtonText
    }
}
