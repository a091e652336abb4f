import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import JVOColors 1.0

TextField {
    id: field
    anchors.fill: parent
    font.pixelSize: 12
    textColor: JVOColors.leftColumnMenuButtonText
    style: TextFieldStyle {
        textColor: JVOColors.leftColumnMenuButtonText
        background: JVORaisedComponentBackground {
            state: control.activeFocus ? "pressed" : (control.hovered ? "hover" : "")
        }
    }
}
