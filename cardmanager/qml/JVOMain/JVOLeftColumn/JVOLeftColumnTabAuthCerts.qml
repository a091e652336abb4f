import QtQuick 2.15

JVOLeftColumnTreeView { objectName: "authTree"; items: cmodel.authCerts }
