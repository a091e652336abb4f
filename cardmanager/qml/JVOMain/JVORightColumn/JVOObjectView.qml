import QtQuick 2.15
import QtQuick.Layouts 1.15
import JVOColors 1.0

// Frame of a detail view: the upper button bar over the list chosen by the view's state.
ColumnLayout {
    id: objectView
    default property alias upperButtons: upperBar.data
    property alias listComponent: listLoader.sourceComponent
    spacing: 0
    Item {
        Layout.fillWidth: true
        Layout.preferredHeight: 45
        z: 1
        RowLayout {
            id: upperBar
            anchors.fill: parent
            anchors.topMargin: 5
            anchors.leftMargin: 10
            height: 40
            spacing: 10
        }
        Rectangle {
            anchors.top: parent.bottom
            width: parent.width
            height: 5
            gradient: Gradient {
                GradientStop { position: 0; color: JVOColors.shadow }
                GradientStop { position: 1; color: "transparent" }
            }
        }
    }
    Loader {
        id: listLoader
        Layout.fillWidth: true
        Layout.fillHeight: true
    }
}
