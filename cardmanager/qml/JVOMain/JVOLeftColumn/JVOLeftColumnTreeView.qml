import QtQuick 2.15
import QtQuick.Controls 1.4
import JVOColors 1.0
import "../../JVOText"

// The object tree: rows of the elements, children indented, containers fold.
Item {
    id: tree
    property var items: []
    readonly property int indent: 40

    ScrollView {
        anchors.fill: parent
        anchors.margins: 25
        anchors.topMargin: 10
        Flickable {
            interactive: false
            contentHeight: rootLoader.height
            Loader {
                id: rootLoader
                sourceComponent: branch
                property var branchItems: tree.items
                property int branchDepth: 0
            }
        }
    }

    Component {
        id: branch
        Column {
            Repeater {
                model: branchItems
                Column {
                    id: entry
                    property var element: modelData
                    property bool expanded: true
                    readonly property bool hasChildren: element.pkiObjects !== undefined && element.pkiObjects.length > 0
                    // The kind of icon is chosen once, when the row is made.
                    property string iconKind: ""
                    Component.onCompleted: iconKind = element.objectType === "personalCert"
                                                      ? (element.certTypeAcro === "QC" ? "QC" : "SC")
                                                      : element.objectType
                    MouseArea {
                        id: row
                        objectName: "treeRow"
                        // Titles made in native code are read again in a new language.
                        property string title: entry.element.objectTitle + jvoTr.emptyString
                        width: tree.width - 50 - entry.x
                        height: 35
                        hoverEnabled: true
                        onClicked: {
                            entry.expanded = !entry.expanded;
                            if (entry.element.objectType !== "container") cmodel.pkiObject = entry.element;
                        }
                        // From the parent's vertical line to this row's icon.
                        Rectangle {
                            visible: branchDepth > 0
                            x: 13 - tree.indent
                            y: row.height / 2 - 1
                            width: tree.indent - 13
                            height: 2
                            color: JVOColors.leftColumnMenuSeparator
                        }
                        Rectangle {
                            anchors.fill: parent
                            color: cmodel.pkiObject === entry.element ? JVOColors.leftColumnMenuButtonHover
                                 : (row.containsMouse ? JVOColors.listItemBackgroundDark : "transparent")
                        }
                        Item {
                            id: iconBox
                            x: -10
                            width: row.height
                            height: row.height
                            Image {
                                anchors.centerIn: parent
                                width: Math.min(iconBox.height, 25) - 2
                                height: width
                                sourceSize.width: 50
                                fillMode: Image.PreserveAspectFit
                                source: {
                                    switch (entry.iconKind) {
                                    case "QC": return "qrc:/images/icons/QC.svg";
                                    case "SC": return "qrc:/images/icons/SC.svg";
                                    case "authCert": return "qrc:/images/icons/authcert.svg";
                                    case "keyPair": return "qrc:/images/icons/keys.svg";
                                    case "container": return entry.expanded ? "qrc:/images/icons/folderOpen.svg"
                                                                           : "qrc:/images/icons/folderClosed.svg";
                                    }
                                    return "";
                                }
                            }
                        }
                        JVOTextRegular {
                            x: 30
                            anchors.verticalCenter: parent.verticalCenter
                            font.pixelSize: 15
                            text: row.title
                        }
                    }
                    Item {
                        width: childLoader.width + tree.indent
                        height: childLoader.height
                        Rectangle {
                            visible: entry.expanded && entry.hasChildren
                            x: 11
                            y: -row.height / 2 + 10
                            width: 2
                            height: parent.height + row.height / 2 - 10 - 35 / 2 + 1
                            color: JVOColors.leftColumnMenuSeparator
                        }
                        Loader {
                            id: childLoader
                            x: tree.indent
                            property var branchItems: entry.hasChildren ? entry.element.pkiObjects : []
                            property int branchDepth: 1
                            sourceComponent: entry.expanded && entry.hasChildren ? branch : null
                        }
                    }
                }
            }
        }
    }
}
