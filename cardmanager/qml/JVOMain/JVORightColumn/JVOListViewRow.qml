import QtQuick 2.15
import QtQuick.Layouts 1.15
import JVOColors 1.0
import "../../JVOCommon"
import "../../JVOText"

RowLayout {
    id: row
    property int index: 0
    property string label: ""
    property string content: ""
    spacing: 0
    height: Math.max(labelText.contentHeight, valueText.contentHeight) + 20
    Rectangle {
        Layout.preferredWidth: 200
        Layout.fillHeight: true
        color: row.index % 2 === 0 ? JVOColors.listItemBackgroundLight : JVOColors.listItemBackgroundDark
        JVOTextRegular {
            id: labelText
            anchors.fill: parent
            anchors.margins: 10
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            font.pixelSize: 15
            text: row.label
        }
    }
    JVOSeparator { Layout.fillHeight: true }
    Rectangle {
        Layout.fillWidth: true
        Layout.fillHeight: true
        color: row.index % 2 === 0 ? JVOColors.listItemBackgroundLight : JVOColors.listItemBackgroundDark
        JVOTextBold {
            id: valueText
            objectName: "listValue"
            anchors.fill: parent
            anchors.margins: 10
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            font.pixelSize: 15
            text: row.content
        }
    }
}
