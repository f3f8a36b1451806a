import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Rureva 1.0

// The virtual camera's effects: background blur with its modes and radius,
// the background templates, chroma key with its colour and keying values,
// beauty templates and makeup. Every control writes the effect controller's
// properties; the controller sends and keeps them for the active camera.
Rectangle {
    id: page
    objectName: "virtualCameraEffectsPage"
    color: "#1f2329"
    implicitWidth: 1000
    implicitHeight: 760

    readonly property color textColor: "#e8eaed"
    readonly property color mutedColor: "#9aa0a6"

    component SectionTitle: Label {
        color: page.textColor
        font.pixelSize: 16
        font.bold: true
    }
    component ValueSlider: RowLayout {
        id: valueRow
        property alias label: caption.text
        property alias value: slider.value
        property alias sliderItem: slider
        signal moved(int value)
        spacing: 8
        Label {
            id: caption
            color: page.mutedColor
            Layout.preferredWidth: 130
        }
        Slider {
            id: slider
            from: 0
            to: 100
            stepSize: 1
            Layout.fillWidth: true
            onMoved: valueRow.moved(Math.round(value))
        }
        Label {
            color: page.textColor
            text: Math.round(slider.value)
            Layout.preferredWidth: 32
        }
    }

    ScrollView {
        anchors.fill: parent
        anchors.margins: 16
        contentWidth: availableWidth

        RowLayout {
            width: parent.width
            spacing: 24

        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 3
            Layout.alignment: Qt.AlignTop
            spacing: 12

            SectionTitle { text: qsTr("Background blur") }
            Flow {
                Layout.fillWidth: true
                spacing: 12
                Switch {
                    id: blurSwitch
                    objectName: "blurSwitch"
                    checked: VirtualController.isBlurred
                    text: qsTr("Blur")
                    palette.windowText: page.textColor
                    onToggled: {
                        if (checked) {
                            VirtualController.isBlurred = true
                            VirtualController.isBackReplace = false
                            VirtualController.blurredMode = blurMode.currentIndex === 0 ? 0 : 2
                            VirtualController.setEnableBlurred(true)
                        } else {
                            VirtualController.useVirtualParam = true
                        }
                    }
                }
                ComboBox {
                    id: blurMode
                    objectName: "blurMode"
                    model: [qsTr("Standard"), qsTr("Enhanced")]
                    currentIndex: VirtualController.blurredMode === 2 ? 1 : 0
                    enabled: VirtualController.isBlurred
                    onActivated: VirtualController.blurredMode = currentIndex === 0 ? 0 : 2
                }
                CheckBox {
                    objectName: "spotLight"
                    text: qsTr("Spot light")
                    checked: VirtualController.useSpot
                    palette.windowText: page.textColor
                    onToggled: VirtualController.enableSpot(checked)
                }
                Label {
                    objectName: "bokehTip"
                    color: page.mutedColor
                    text: qsTr(BackgroundBlur.bokehToolTip)
                }
            }
            ValueSlider {
                objectName: "blurRadius"
                label: qsTr("Blur strength")
                Layout.fillWidth: true
                value: VirtualController.blurredMode === 2 ? VirtualController.blurRadiusPro : VirtualController.blurRadius
                sliderItem.from: 1
                onMoved: function(v) {
                    if (VirtualController.blurredMode === 2)
                        VirtualController.blurRadiusPro = v
                    else
                        VirtualController.blurRadius = v
                }
            }

            SectionTitle { text: qsTr("Background") }
            GridView {
                id: templates
                objectName: "backgroundTemplates"
                Layout.fillWidth: true
                Layout.preferredHeight: 152
                cellWidth: 124
                cellHeight: 74
                clip: true
                model: VirtualController.backgroundSortListSingleton()
                delegate: Rectangle {
                    required property int backgroundId
                    required property string backgroundlocalSource
                    required property bool backgroundSelect
                    required property bool backgroundModelVideo
                    required property url backgroundSource
                    width: 116
                    height: 66
                    radius: 6
                    color: "#2d333b"
                    border.width: backgroundSelect ? 2 : 1
                    border.color: backgroundSelect ? "#4f8ef7" : "#3c434d"
                    Image {
                        anchors.fill: parent
                        anchors.margins: 3
                        source: backgroundSource
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                    }
                    Label {
                        anchors.centerIn: parent
                        color: page.textColor
                        text: (backgroundModelVideo ? "▶ " : "") + backgroundId
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: VirtualController.backgroundReplace(true, backgroundId, backgroundlocalSource)
                    }
                }
            }
            RowLayout {
                Label {
                    color: page.mutedColor
                    text: qsTr("%1 backgrounds").arg(VirtualController.imageBackgroundCount)
                }
                Button {
                    objectName: "noBackgroundEffect"
                    text: qsTr("None")
                    onClicked: VirtualController.useVirtualParam = true
                }
            }

            SectionTitle { text: qsTr("Chroma key") }
            Flow {
                Layout.fillWidth: true
                spacing: 10
                Switch {
                    objectName: "chromaKeySwitch"
                    text: qsTr("Green screen")
                    palette.windowText: page.textColor
                    enabled: VirtualController.supportChromaKey || VirtualController.chromaKeyEnabled
                    checked: VirtualController.chromaKeyEnabled
                    onToggled: VirtualController.chromaKeyEnabled = checked
                }
                Repeater {
                    model: ["#00ff00", "#0000ff"]
                    delegate: Rectangle {
                        required property string modelData
                        width: 28
                        height: 28
                        radius: 14
                        color: modelData
                        border.width: Qt.colorEqual(VirtualController.keyColor, modelData) ? 3 : 1
                        border.color: "white"
                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                VirtualController.keyColor = parent.color
                                VirtualController.applyCurrentColorParams()
                            }
                        }
                    }
                }
                Rectangle {
                    objectName: "keyColorSwatch"
                    width: 28
                    height: 28
                    color: VirtualController.keyColor
                    border.color: "white"
                }
                Button {
                    objectName: "autoPickColor"
                    text: qsTr("Pick automatically")
                    onClicked: ColorPicker.autoPickColor()
                }
                Button {
                    objectName: "manualPickColor"
                    text: qsTr("Pick from preview")
                    checkable: true
                    checked: VirtualController.enableManualColorPicking
                    onToggled: VirtualController.enableManualColorPicking = checked
                }
                Button {
                    objectName: "resetChromaKey"
                    text: qsTr("Reset")
                    onClicked: VirtualController.resetParamsToCurrentColorDefault()
                }
            }
            ValueSlider {
                objectName: "similarity"
                Layout.fillWidth: true
                label: qsTr("Colour range")
                value: VirtualController.similarity
                onMoved: function(v) { VirtualController.similarity = v }
            }
            ValueSlider {
                objectName: "smoothness"
                Layout.fillWidth: true
                label: qsTr("Edge smoothing")
                value: VirtualController.smoothness
                onMoved: function(v) { VirtualController.smoothness = v }
            }
            ValueSlider {
                objectName: "spill"
                Layout.fillWidth: true
                label: qsTr("Reflection reduction")
                value: VirtualController.spill
                onMoved: function(v) { VirtualController.spill = v }
            }
            ValueSlider {
                objectName: "edgeEnhancement"
                Layout.fillWidth: true
                label: qsTr("Detail enhancement")
                value: VirtualController.edgeEnhancement
                onMoved: function(v) { VirtualController.edgeEnhancement = v }
            }

        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 2
            Layout.alignment: Qt.AlignTop
            spacing: 12

            SectionTitle { text: qsTr("Beauty") }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                enabled: VirtualController.supportBeauty && BeautyTemplateInfo.enable
                Repeater {
                    model: BeautyTemplateInfo
                    delegate: Button {
                        required property int beatyId
                        required property string beatyName
                        required property bool beatySelect
                        objectName: "beautyTemplate" + beatyId
                        text: qsTr(beatyName)
                        checkable: true
                        checked: beatySelect
                        onClicked: BeautyTemplateInfo.selectId = beatySelect ? -1 : beatyId
                    }
                }
                Button {
                    text: qsTr("Restore")
                    enabled: BeautyTemplateInfo.hasChanges
                    onClicked: BeautyTemplateInfo.resetCurrentTemplate()
                }
            }
            ValueSlider {
                objectName: "whitening"
                Layout.fillWidth: true
                label: qsTr("Whitening")
                enabled: BeautyTemplateInfo.selectId >= 0
                value: Math.max(0, BeautyTemplateInfo.selectIdWhitening)
                onMoved: function(v) { BeautyTemplateInfo.selectIdWhitening = v }
            }
            ValueSlider {
                objectName: "smoothing"
                Layout.fillWidth: true
                label: qsTr("Smoothing")
                enabled: BeautyTemplateInfo.selectId >= 0
                value: Math.max(0, BeautyTemplateInfo.selectIdSmooth)
                onMoved: function(v) { BeautyTemplateInfo.selectIdSmooth = v }
            }
            ValueSlider {
                objectName: "clarity"
                Layout.fillWidth: true
                label: qsTr("Clarity")
                enabled: BeautyTemplateInfo.selectId >= 0
                value: Math.max(0, BeautyTemplateInfo.selectIdClear)
                onMoved: function(v) { BeautyTemplateInfo.selectIdClear = v }
            }

            SectionTitle { text: qsTr("Makeup") }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                enabled: VirtualController.supportBeauty && BeautyInfo.enable
                Repeater {
                    model: BeautyInfo
                    delegate: Button {
                        required property int beatyId
                        required property string beatyName
                        required property bool beatySelect
                        objectName: "makeup" + beatyId
                        text: qsTr(beatyName)
                        checkable: true
                        checked: beatySelect
                        onClicked: BeautyInfo.selectId = beatySelect ? -1 : beatyId
                    }
                }
            }
            ValueSlider {
                objectName: "makeupStrength"
                Layout.fillWidth: true
                label: qsTr("Strength")
                enabled: BeautyInfo.selectId >= 0
                value: Math.max(0, BeautyInfo.selectIdStrength)
                onMoved: function(v) { BeautyInfo.selectIdStrength = v }
            }
            Label {
                objectName: "installState"
                color: page.mutedColor
                text: VirtualCamInstall.hasVirtualCamera ? qsTr("Virtual camera installed")
                                                         : qsTr("Virtual camera not installed")
            }
        }
        }
    }
}
