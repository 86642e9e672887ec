// Hands the palette's two menu commands to the menu table.
import { setMenuAction } from '../commands/menu';
import { togglePalette } from './palette';

setMenuAction('palette', () => togglePalette('commands'));
setMenuAction('switch-repo', () => togglePalette('repos'));

export { CommandPalette } from './CommandPalette';
