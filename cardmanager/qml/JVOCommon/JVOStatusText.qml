import QtQuick 2.15
import QtQuick.Window 2.15

// While `active`, the window's status text (a property `statusBarText` of the main window) shows
// `text`; the previous text returns when the state ends.
Item {
    property bool active: false
    property string text: ""
    readonly property var targetWindow: Window.window
    // The state's condition must not read the text it writes (it would be evaluated again by its
    // own change): whether the window has a status text is a binding of its own, whose value
    // stays the same when the text changes.
    readonly property bool windowHasStatusText: targetWindow !== null && targetWindow.statusBarText !== undefined
    states: State {
        when: active && text !== "" && windowHasStatusText
        PropertyChanges { target: targetWindow; statusBarText: text }
    }
}
