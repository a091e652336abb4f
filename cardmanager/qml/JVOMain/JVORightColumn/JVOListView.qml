import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import "../../JVOCommon"

// Label/value table over a lower button bar.
ColumnLayout {
    id: list
    property var labels: []
    property var contents: []
    property real parentHeight: parent ? parent.height : 400
    property real parentWidth: parent ? parent.width : 400
    default property alias buttons: buttonRow.data
    spacing: 0

    ScrollView {
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(table.height, list.parentHeight - 50)
        horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOff
        Column {
            id: table
            width: list.parentWidth - 20
            Item { width: 1; height: 5 }
            JVOSeparator { width: parent.width }
            Repeater {
                model: list.labels.length
                Column {
                    width: table.width
                    JVOListViewRow {
                        width: parent.width
                        index: modelData
                        label: list.labels[modelData]
                        content: list.contents[modelData] !== undefined ? list.contents[modelData] : ""
                    }
                    JVOSeparator { width: parent.width }
                }
            }
        }
    }
    Item {
        Layout.fillWidth: true
        Layout.preferredHeight: 50
        JVOSeparator { width: parent.width; anchors.top: parent.top }
        RowLayout {
            id: buttonRow
            anchors.fill: parent
            anchors.leftMargin: 10
            spacing: 10
        }
    }
    Item { Layout.fillHeight: true }
}
