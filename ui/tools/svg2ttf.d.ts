declare module "svg2ttf" {
  interface Options {
    ts?: number;
    version?: string;
    description?: string;
    url?: string;
    copyright?: string;
  }
  export default function svg2ttf(svg: string, options?: Options): { buffer: Uint8Array };
}
