import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../JVOCommon"

// On-screen keypad; the digits are shuffled once per keypad (Fisher-Yates).
RowLayout {
    id: keybord
    signal clickedNumber(string number)
    signal clickedUndo()
    property var numberArray: shuffled()

    function shuffled() {
        var digits = ["0", "1", "2", "3", "4", "5", "6", "7", "8", "9"];
        for (var top = digits.length - 1; top > 0; --top) {
            var current = Math.floor(Math.random() * (top + 1));
            var swap = digits[current];
            digits[current] = digits[top];
            digits[top] = swap;
        }
        return digits;
    }

    Item { Layout.preferredWidth: 20 }
    GridLayout {
        columns: 3
        columnSpacing: 10
        rowSpacing: 5
        Layout.fillWidth: true
        Repeater {
            model: 12
            JVORaisedButton {
                id: key
                objectName: index === 11 ? "undoKey" : (index === 9 ? "placeholderKey" : "digitKey")
                readonly property string digit: index < 9 ? keybord.numberArray[index]
                                                          : (index === 10 ? keybord.numberArray[9] : "")
                Layout.fillWidth: true
                Layout.preferredWidth: 60  // equal columns whatever a key's label
                Layout.preferredHeight: 60
                implicitHeight: 60
                text: index === 11 ? "<<<" : ""
                opacity: index === 9 ? 0 : 1
                enabled: index !== 9
                activeFocusOnTab: false
                onClicked: index === 11 ? keybord.clickedUndo() : keybord.clickedNumber(digit)
                Canvas {
                    anchors.fill: parent
                    visible: key.digit !== ""
                    onPaint: {
                        var ctx = getContext("2d");
                        ctx.reset();
                        ctx.scale(0.5, 0.5);
                        ctx.font = "50px sans-serif";
                        ctx.textAlign = "center";
                        ctx.textBaseline = "middle";
                        ctx.fillStyle = "black";
                        ctx.fillText(key.digit, width, height);
                    }
                }
            }
        }
    }
    Item { Layout.preferredWidth: 20 }
}
