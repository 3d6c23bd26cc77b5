// The popup menu and the placement of dialogs near the pointer: not built yet.
