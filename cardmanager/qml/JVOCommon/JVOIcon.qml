import QtQuick 2.15

// The dialog icon of an image type: "info", "warning", "help" or "close".
Image {
    property string imageType: "info"
    width: 60
    height: 60
    fillMode: Image.PreserveAspectFit
    smooth: true
    source: "qrc:/images/iko_HELP.png"
    states: [
        State { name: "info"; when: imageType === "info"; PropertyChanges { target: icon; source: "qrc:/images/iko_INFO.png" } },
        State { name: "warning"; when: imageType === "warning"; PropertyChanges { target: icon; source: "qrc:/images/iko_WARNING.png" } },
        State { name: "help"; when: imageType === "help"; PropertyChanges { target: icon; source: "qrc:/images/iko_HELP.png" } },
        State { name: "close"; when: imageType === "close"; PropertyChanges { target: icon; source: "qrc:/images/iko_CLOSE.png" } }
    ]
    id: icon
}
