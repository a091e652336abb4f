import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import JVOColors 1.0

CheckBox {
    id: box
    implicitWidth: 35
    implicitHeight: 35
    checked: false
    style: CheckBoxStyle {
        indicator: JVORaisedComponentBackground {
            implicitWidth: 35
            implicitHeight: 35
            state: control.pressed ? "pressed" : (control.hovered ? "hover" : "")
            Canvas {
                anchors.fill: parent
                visible: control.checked
                onVisibleChanged: requestPaint()
                onPaint: {
                    var ctx = getContext("2d");
                    ctx.reset();
                    ctx.lineWidth = 3;
                    ctx.strokeStyle = JVOColors.leftColumnMenuButtonText;
                    ctx.beginPath();
                    ctx.moveTo(6, 17);
                    ctx.lineTo(14, 27);
                    ctx.lineTo(31, 7);
                    ctx.stroke();
                }
            }
        }
        label: Item {}
    }
}
