import QtQuick 2.15
import JVOColors 1.0

Rectangle {
    width: 2
    height: 2
    color: JVOColors.leftColumnMenuSeparator
}
