import QtQuick 2.15
import QtQuick.Window 2.15

// While `active`, the window's status text (a property `statusBarText` of the main window) shows
// `text`; the previous text returns when the state ends.
Item {
    property bool active: false
    property string text: ""
    readonly property var targetWindow: Window.window
    states: State {
        when: active && text !== "" && targetWindow !== null && targetWindow.statusBarText !== undefined
        PropertyChanges { target: targetWindow; statusBarText: text }
    }
}
