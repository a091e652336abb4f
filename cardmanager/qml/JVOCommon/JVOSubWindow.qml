import QtQuick 2.15
import QtQuick.Window 2.15
import JVOColors 1.0
import "../JVOText"

// Frameless, application-modal window: a title strip that drags the window, and a body that
// holds the content given through windowContentAlias. A close that the content did not ask for
// (the window manager's close button, Alt+F4) is told by closedWithoutAnswer: the content treats
// it as its cancel.
Window {
    id: subWindow
    property string windowTitle: ""
    default property alias windowContentAlias: body.data
    property alias window: subWindow
    // Set by the content before it closes the window with its answer.
    property bool answered: false
    signal closedWithoutAnswer()

    onVisibleChanged: if (visible) answered = false
    onClosing: {
        if (answered) return;
        answered = true;
        closedWithoutAnswer();
    }

    title: windowTitle
    width: 600
    height: frame.height
    flags: Qt.Dialog | Qt.FramelessWindowHint
    color: "transparent"
    modality: Qt.ApplicationModal

    Rectangle {
        id: frame
        width: subWindow.width
        height: column.height + 14
        radius: 4
        color: JVOColors.subWindowFrame

        Column {
            id: column
            x: 7
            y: 7
            width: parent.width - 14
            spacing: 0

            Item {
                id: titleStrip
                width: parent.width
                height: 46
                JVOTextRegular {
                    anchors.centerIn: parent
                    text: subWindow.windowTitle
                    font.pixelSize: 20
                }
                MouseArea {
                    anchors.fill: parent
                    property point pressedAt
                    onPressed: pressedAt = Qt.point(mouse.x, mouse.y)
                    onPositionChanged: {
                        subWindow.x += mouse.x - pressedAt.x;
                        subWindow.y += mouse.y - pressedAt.y;
                    }
                }
            }
            Rectangle {
                width: parent.width
                height: body.childrenRect.height
                color: JVOColors.subWindowBgr
                Item {
                    id: body
                    width: parent.width
                    height: childrenRect.height
                }
            }
        }
    }
}
