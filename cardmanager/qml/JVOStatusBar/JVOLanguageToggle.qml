import QtQuick 2.15
import QtQuick.Layouts 1.15

// Two slots offering the two languages other than the current one.
RowLayout {
    id: toggle
    spacing: 8
    readonly property var codes: ["cs", "sk", "en"]
    property string leftState: jvoTr.getLanguage() === "cs" ? "en" : "cs"
    property string rightState: firstFree(leftState, jvoTr.getLanguage())

    function base(state) { return state.replace("NoHover", ""); }
    function firstFree(a, b) {
        for (var i = 0; i < codes.length; ++i)
            if (codes[i] !== base(a) && codes[i] !== base(b)) return codes[i];
        return "en";
    }
    function choose(isLeft, code) {
        var current = firstFree(leftState, rightState);
        if (isLeft) leftState = current + "NoHover"; else rightState = current + "NoHover";
        jvoTr.setLanguage(code);
        if (isLeft) leftState = current; else rightState = current;
    }

    Repeater {
        model: 2
        Item {
            id: slot
            readonly property bool isLeft: index === 0
            readonly property string slotState: isLeft ? toggle.leftState : toggle.rightState
            width: 24
            height: 24
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            JVOLanguageButton {
                name: "czech"; code: "cs"
                visible: toggle.base(slot.slotState) === "cs"
                hoverOn: slot.slotState === "cs"
                hoverText: qsTr("switch_to_czech") + jvoTr.emptyString
                onClicked: toggle.choose(slot.isLeft, "cs")
            }
            JVOLanguageButton {
                name: "slovak"; code: "sk"
                visible: toggle.base(slot.slotState) === "sk"
                hoverOn: slot.slotState === "sk"
                hoverText: qsTr("switch_to_slovak") + jvoTr.emptyString
                onClicked: toggle.choose(slot.isLeft, "sk")
            }
            JVOLanguageButton {
                name: "english"; code: "en"
                visible: toggle.base(slot.slotState) === "en"
                hoverOn: slot.slotState === "en"
                hoverText: qsTr("switch_to_english") + jvoTr.emptyString
                onClicked: toggle.choose(slot.isLeft, "en")
            }
        }
    }
}
