import QtQuick 2.14
import QtQuick.Window 2.14
import QtQuick.Controls 2.14
import QtQuick.Layouts 1.12

ApplicationWindow {
    id: root
    width: 1000
    height: 600
    color: "white"
    title: ""
    property bool logEnabled: true
    property string component_id: ""
    property string component_type: ""

    // A server that logs without end must not fill the memory: past this
    // many characters the oldest quarter of the lines gives way.
    property int maxLogLength: 2000000

    function myQmlFunction(msg) {
        if (!logEnabled)
            return "";
        logArea.insert(logArea.length,
                       "[" + Qt.formatDateTime(new Date(), "yyyy/MM/dd hh:mm:ss.zzz") + "] " + msg + "\n");
        if (logArea.length > maxLogLength) {
            var keep = Math.floor(maxLogLength * 3 / 4);
            var cut = logArea.length - keep;
            var lineEnd = logArea.getText(cut - 1, logArea.length).indexOf("\n");
            logArea.remove(0, lineEnd < 0 ? logArea.length : cut + lineEnd);
        }
        return "";
    }

    function setIdAndType(id, type) {
        component_id = id;
        component_type = type;
        return "";
    }

    Rectangle {
        id: toolbar
        width: parent.width
        height: 50
        anchors.top: parent.top
        Row {
            height: 30
            width: 300
            x: 4
            anchors.verticalCenter: parent.verticalCenter
            RowLayout {
                spacing: 10
                Switch {
                    objectName: "logSwitch"
                    Layout.preferredWidth: 100
                    checked: root.logEnabled
                    onToggled: root.logEnabled = !root.logEnabled
                }
                Label {
                    Layout.preferredWidth: 100
                    text: "Activate"
                }
                Button {
                    objectName: "clearButton"
                    Layout.preferredWidth: 200
                    text: "Clear log"
                    onClicked: logArea.text = ""
                }
            }
        }
    }

    Flickable {
        anchors.top: toolbar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        flickableDirection: Flickable.VerticalFlick
        clip: true
        contentWidth: width
        contentHeight: logArea.height
        TextArea.flickable: TextArea {
            id: logArea
            objectName: "logArea"
            wrapMode: TextArea.Wrap
            // Server texts are shown as they are, never as markup.
            textFormat: TextEdit.PlainText
            color: "black"
            // The log shows what the server said: typed text would join the
            // next line that arrives. Reading, selecting and copying stay.
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            focus: true
        }
        ScrollBar.vertical: ScrollBar {}
    }
}
