// The device list of the system state view: one row per device with its lamp
// (green while running, red otherwise) and one line of text. Device texts come
// from the devices and are shown as plain text.
import QtQuick

Rectangle {
    id: root
    width: 240
    height: 400
    gradient: Gradient {
        GradientStop { position: 0.0; color: "#c0c0c0" }
        GradientStop { position: 1.0; color: "#909090" }
    }

    ListView {
        id: deviceList
        objectName: "deviceList"
        anchors.fill: parent
        anchors.margins: 2
        spacing: 2
        model: systemStateModel
        delegate: Rectangle {
            width: ListView.view.width - 2
            height: 40
            color: "#f0f0f0"
            radius: 5
            border.width: 1

            Image {
                id: lamp
                objectName: "lamp"
                anchors.left: parent.left
                anchors.leftMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                source: "qrc:/Resources/new/led_" + (model.okay ? "green" : "red") + ".png"
            }
            Text {
                objectName: "rowText"
                anchors.left: lamp.right
                anchors.leftMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - lamp.width - 12
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: "ID: " + model.deviceID + " - " + model.name + " / FW: " + model.firmware
                      + " / Serial: " + model.serialNumber
            }
        }
    }

    // Until the first device list arrives the view says so instead of
    // showing an empty list.
    Text {
        id: noData
        objectName: "noDataText"
        visible: deviceList.count === 0
        anchors.fill: parent
        anchors.margins: 8
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
        color: "#202020"
        textFormat: Text.PlainText
        text: qsTr("No device list received yet.")
    }
}
