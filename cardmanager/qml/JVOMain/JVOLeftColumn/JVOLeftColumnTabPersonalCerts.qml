import QtQuick 2.15

JVOLeftColumnTreeView { objectName: "personalTree"; items: cmodel.containers }
