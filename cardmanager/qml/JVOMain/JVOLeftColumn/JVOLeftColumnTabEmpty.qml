import QtQuick 2.15
import JVOColors 1.0

Rectangle {
    color: JVOColors.listItemBackgroundDark
    Image {
        anchors.horizontalCenter: parent.horizontalCenter
        y: parent.height / 4
        height: parent.height / 4
        fillMode: Image.PreserveAspectFit
        sourceSize.height: 256
        opacity: 0.3
        source: "qrc:/images/empty.svg"
    }
}
