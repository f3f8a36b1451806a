// Anchor of the interface resources: linking this library pulls them in.
int qml_ui_anchor = 0;
