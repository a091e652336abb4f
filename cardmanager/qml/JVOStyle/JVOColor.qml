pragma Singleton
import QtQuick 2.15

QtObject {
    readonly property color none: "#00000000"
    readonly property color titleBarBackground: "#1D315B"
    readonly property color titleBarButtonHover: "#36558F"
    readonly property color titleBarButtonText: "#DADADA"
    readonly property color columnTitleSelected: "#36558F"
    readonly property color columnTitleNotSelected: "#96B4C8"
    readonly property color columnTitleTextSelected: "white"
    readonly property color columnTitleTextNotSelected: "#3A558E"
    readonly property color leftColumnMenuButtonText: "black"
    readonly property color leftColumnMenuButton: "white"
    readonly property color leftColumnMenuButtonHover: "#FABA30"
    readonly property color leftColumnMenuSeparator: "#A8A8A8"
    readonly property color listItemBackgroundDark: "#E4E4E4"
    readonly property color listItemBackgroundLight: "#F0F0F0"
    readonly property color pinkButton: "#FF5252"
    readonly property color pinkButtonText: "white"
    readonly property color shadow: "grey"
    readonly property color subWindowFrame: leftColumnMenuButtonHover
    readonly property color subWindowBgr: listItemBackgroundLight
}
