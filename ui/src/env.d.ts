declare const __SUPPORT_EMAIL__: string;
declare const __DOWNLOAD_PAGE__: string;
